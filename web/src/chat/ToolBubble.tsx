// One tool call of the agent: its name, status, parameters and result.
import { useSettingsStore } from '../settings/settingsStore';
import type { ToolCallItem, ToolStatus } from './conversationStore';
import { Escaped } from './escape';

const STATUS: Record<ToolStatus, { label: string; tone: string }> = {
  awaiting_approval: { label: '等待批准…', tone: 'warn' },
  running: { label: '执行中…', tone: 'info' },
  done: { label: '完成', tone: 'success' },
  error: { label: '错误', tone: 'error' },
};

// A read-only command the classifier let through carries this reason. Such calls are routine, so
// their badge is shown only on request; a whitelist approval of a riskier command always says so.
const LOW_RISK_REASON = 'L2：';

/** The auto-approval reason to show as a badge, or undefined for none. */
export function shownAutoReason(reason: string | undefined, showLow: boolean): string | undefined {
  if (reason === undefined || showLow || !reason.startsWith(LOW_RISK_REASON)) return reason;
  return undefined;
}

export function ToolBubble({ item }: { item: ToolCallItem }) {
  const status = STATUS[item.status];
  const showLow = useSettingsStore((s) => s.settings.safety.show_low_auto_approved);
  const autoReason = shownAutoReason(item.auto_approved_reason, showLow);
  return (
    <div className="tool-bubble" data-call-id={item.call_id}>
      <div className="tool-head">
        <span>🔧 工具调用</span>
        <code className="tool-name">
          <Escaped text={item.name} />
        </code>
        <span className={`tool-status tone-${status.tone}`}>{status.label}</span>
      </div>
      {autoReason !== undefined ? (
        <div className="tool-auto" title={autoReason} aria-label="自动批准原因">
          <span className="tool-auto-badge">✓ 自动批准</span> · <Escaped text={autoReason} />
        </div>
      ) : null}
      <details className="tool-section">
        <summary>参数</summary>
        <pre className="tool-pre">{item.args_preview ? <Escaped text={item.args_preview} /> : '(无参数)'}</pre>
      </details>
      {item.result ? (
        <details className={`tool-section${item.result.is_error ? ' error' : ''}`} open={!item.result.is_error}>
          <summary>{item.result.is_error ? '错误结果' : '结果'}</summary>
          <pre className="tool-pre">
            <Escaped text={item.result.content} />
          </pre>
        </details>
      ) : null}
    </div>
  );
}
