// Asks whether the directory of a parked request should become a project.
import { useEffect, useState } from 'react';
import { Modal } from '../frame/Modal';
import { useSidePanelStore } from '../frame/sidePanelStore';
import { setPendingSetup, useConversationStore } from './conversationStore';
import { resolveSetup, type SetupChoice } from './send';

const CHOICES: Array<{ value: SetupChoice; title: string; detail: string }> = [
  {
    value: 'init',
    title: '是，初始化为项目（推荐）',
    detail: '在 ./.vorn/ 创建标记，AI 记住对话和命令上下文。适合：长期工作目录、git 仓库。',
  },
  { value: 'temp_global', title: '不用，这次临时用一下', detail: '对话存到全局桶；下次再来此目录会再问一次。' },
  { value: 'ignore', title: '别再问我这个目录', detail: '永久加入忽略名单，纯终端模式。' },
];

export function SetupDialog() {
  const payload = useConversationStore((s) => s.pendingSetup);
  const [choice, setChoice] = useState<SetupChoice>('init');
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    setChoice('init');
    setName(payload?.default_name ?? '');
    setBusy(false);
  }, [payload]);

  const carryOut = async (which: SetupChoice, failure: string) => {
    if (!payload || busy) return;
    setBusy(true);
    try {
      await resolveSetup(payload, which, name);
    } catch (err) {
      console.warn(failure, err);
    } finally {
      setBusy(false);
      // A newer request that arrived meanwhile stays.
      if (useConversationStore.getState().pendingSetup === payload) setPendingSetup(null);
    }
  };
  const implicit = () => carryOut('temp_global', 'InitProjectDialog 隐式临时全局失败');

  const confirmDisabled = busy || (choice === 'init' && name.trim() === '');
  return (
    <Modal
      open={payload !== null}
      onClose={() => {
        if (!busy) void implicit();
      }}
      label="✨ 在这里开始一个 AI 项目？"
      width={520}
      className="setup-dialog"
    >
      <h2>✨ 在这里开始一个 AI 项目？</h2>
      <p>你正在使用 AI 助手，但当前目录还不是 vorn 项目。要不要让 AI 长期记住这里？</p>
      <label className="setup-field">
        <span>项目名</span>
        <input value={name} onChange={(e) => setName(e.target.value)} disabled={busy || choice !== 'init'} />
      </label>
      <div className="setup-path">
        路径：<code>{payload?.cwd ?? ''}</code>
      </div>
      <div className="setup-choices" role="radiogroup">
        {CHOICES.map((c) => (
          <label key={c.value} className={`setup-choice${choice === c.value ? ' chosen' : ''}`}>
            <input
              type="radio"
              name="setup-choice"
              value={c.value}
              checked={choice === c.value}
              onChange={() => setChoice(c.value)}
            />
            <span>
              <span className="setup-choice-title">{c.title}</span>
              <span className="setup-choice-detail">{c.detail}</span>
            </span>
          </label>
        ))}
      </div>
      <div className="dialog-buttons">
        <button
          type="button"
          className="btn"
          disabled={busy}
          onClick={() => {
            void implicit();
            useSidePanelStore.getState().setOpen(false);
          }}
        >
          关闭 AI 侧边栏
        </button>
        <button
          type="button"
          className="btn primary"
          disabled={confirmDisabled}
          onClick={() => void carryOut(choice, 'InitProjectDialog 决议失败')}
        >
          {busy ? '处理中…' : '确定'}
        </button>
      </div>
    </Modal>
  );
}
