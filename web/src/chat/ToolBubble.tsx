// One tool call of the agent: its name, status, parameters and result.
import type { ToolCallItem, ToolStatus } from './conversationStore';
import { Escaped } from './escape';

const STATUS: Record<ToolStatus, { label: string; tone: string }> = {
  awaiting_approval: { label: '等待批准…', tone: 'warn' },
  running: { label: '执行中…', tone: 'info' },
  done: { label: '完成', tone: 'success' },
  error: { label: '错误', tone: 'error' },
};

export function ToolBubble({ item }: { item: ToolCallItem }) {
  const status = STATUS[item.status];
  return (
    <div className="tool-bubble" data-call-id={item.call_id}>
      <div className="tool-head">
        <span>🔧 工具调用</span>
        <code className="tool-name">
          <Escaped text={item.name} />
        </code>
        <span className={`tool-status tone-${status.tone}`}>{status.label}</span>
      </div>
      {item.auto_approved_reason !== undefined ? (
        <div className="tool-auto" title={item.auto_approved_reason} aria-label="自动批准原因">
          <span className="tool-auto-badge">✓ 自动批准</span> · <Escaped text={item.auto_approved_reason} />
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
