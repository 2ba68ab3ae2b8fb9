// The two dialogs of the terminal tabs: the question before closing a tab whose shell is busy,
// and the offer to bring back the tabs of the last run.
import type { SessionSnapshot } from '../bridge';
import { Modal } from '../frame/Modal';

export function CloseConfirmDialog(props: { title: string | null; onConfirm(): void; onCancel(): void }) {
  const open = props.title !== null;
  return (
    <Modal open={open} onClose={props.onCancel} label="关闭标签确认" width={420}>
      <h2>关闭标签 "{props.title ?? ''}"？</h2>
      <p>该标签里有命令正在运行（如 npm install / cargo test 等长任务）。 关闭会向 shell 发 SIGHUP 强制中断未完成的命令。</p>
      <div className="dialog-buttons">
        <button type="button" className="btn" autoFocus onClick={props.onCancel}>
          取消
        </button>
        <button type="button" className="btn danger" onClick={props.onConfirm}>
          强制关闭
        </button>
      </div>
    </Modal>
  );
}

export function RestoreDialog(props: {
  snapshot: SessionSnapshot | null;
  onRestore(): void;
  onFreshStart(): void;
  onSkip(): void;
}) {
  const tabs = props.snapshot?.tabs ?? [];
  const n = tabs.length;
  return (
    <Modal open={props.snapshot !== null} onClose={props.onSkip} label="恢复上次会话" width={480}>
      <h2>恢复上次会话？</h2>
      <p>检测到上次有 {n} 个 tab 打开。要恢复它们吗？</p>
      <ul className="restore-list">
        {tabs.map((t, i) => (
          <li key={`${t.tab_id}-${i}`}>
            <span className="restore-title">{t.title}</span>
            {t.cwd ? <span className="restore-cwd">{t.cwd}</span> : null}
          </li>
        ))}
      </ul>
      <div className="dialog-buttons stacked">
        <button type="button" className="btn" onClick={props.onRestore}>
          恢复上次会话（{n} 个 tab）
        </button>
        <button type="button" className="btn" onClick={props.onFreshStart}>
          全新启动（清空记录）
        </button>
        <button type="button" className="btn" onClick={props.onSkip}>
          一次性跳过（下次再问）
        </button>
      </div>
    </Modal>
  );
}
