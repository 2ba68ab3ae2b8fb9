// The footer: the update badge on the left, the resource figures on the right.
import { useEffect, useState } from 'react';
import { useEditorFigures } from './usePanels';
import { onSystemMetrics, shellOpen, updateCheck, useSubscription, type SystemMetrics, type UpdateCheckResult } from '../bridge';

/** Only web addresses leave the page, and only through the system opener. */
export function isWebAddress(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

function UpdateBadge() {
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  useEffect(() => {
    let alive = true;
    updateCheck().then(
      (r) => {
        if (alive) setResult(r);
      },
      (err) => console.warn('升级检查失败', err),
    );
    return () => {
      alive = false;
    };
  }, []);
  if (!result || !result.available || !result.release_url || !isWebAddress(result.release_url)) return null;
  const url = result.release_url;
  let tip = `当前 ${result.current_version} → 新 ${result.latest_version}`;
  if (result.release_notes != null) tip += `\n\n${result.release_notes}`;
  return (
    <button
      type="button"
      className="update-badge"
      aria-label={`升级到 v${result.latest_version}`}
      title={tip}
      onClick={() => shellOpen(url).catch((err) => console.warn('shellOpen 失败', err))}
    >
      ↑ v{result.latest_version} 可用
    </button>
  );
}

export const CPU_WARN_PCT = 50;

function Metrics() {
  const [metrics, setMetrics] = useState<SystemMetrics | null>(null);
  useSubscription(onSystemMetrics, (m: SystemMetrics) => setMetrics(m), []);
  if (!metrics) return <span aria-label="加载中">—</span>;
  return (
    <>
      <span className="status-figure" title="vorn 全部进程 RSS 总和（含 PTY shell + 浏览器 webview + 用户 spawn 的命令）">
        RSS {metrics.rss_mb} MB
      </span>
      <span
        className={`status-figure${metrics.cpu_pct > CPU_WARN_PCT ? ' warn' : ''}`}
        title="vorn 全部进程 CPU 占用总和"
      >
        CPU {Math.round(metrics.cpu_pct)}%
      </span>
      <span className="status-figure" title="活跃 PTY session 数">
        {metrics.active_sessions} sessions
      </span>
    </>
  );
}

// The editor's figures, while the keyboard focus is inside the editor workspace.
function EditorFiguresView() {
  const figures = useEditorFigures();
  if (!figures) return null;
  const askLine = () => {
    const answer = window.prompt('跳转到行号：');
    if (answer === null) return;
    const line = Number(answer.trim());
    if (Number.isInteger(line) && line > 0) {
      console.info(`[StatusBar] goto line stub: file=${figures.path} line=${line}`);
    }
  };
  return (
    <span className="status-editor" data-testid="status-editor">
      <button
        type="button"
        className="status-link"
        title="点击跳转到指定行（stub）"
        // Keep the focus in the editor, or the figures would vanish under the pointer.
        onMouseDown={(e) => e.preventDefault()}
        onClick={askLine}
      >
        Ln {figures.line}, Col {figures.column}
      </button>
      <span className="status-sep">|</span>
      <span>UTF-8</span>
      <span className="status-sep">|</span>
      <span>{figures.languageName}</span>
      <span className="status-sep">|</span>
      <span>LF</span>
    </span>
  );
}

export function StatusBar() {
  return (
    <footer className="status-bar" aria-label="系统资源监控">
      <UpdateBadge />
      <div className="status-gap" />
      <EditorFiguresView />
      <Metrics />
    </footer>
  );
}
