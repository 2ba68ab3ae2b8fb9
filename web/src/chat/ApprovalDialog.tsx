// Asks the user to approve or refuse a tool call of the agent. Closing it any other way refuses.
import { useEffect, useRef, useState } from 'react';
import { aiToolApprove, aiToolReject } from '../bridge';
import { Modal } from '../frame/Modal';
import { setPendingApproval, useConversationStore } from './conversationStore';
import { Escaped } from './escape';

export const CONFIRM_WORD = '确认';

export function ApprovalDialog() {
  const request = useConversationStore((s) => s.pendingApproval);
  const [typed, setTyped] = useState('');
  const refuseRef = useRef<HTMLButtonElement>(null);
  const callId = request?.call_id ?? null;
  const destructive = request?.risk === 'destructive';

  useEffect(() => {
    setTyped('');
    if (!callId || destructive) return;
    const frame = requestAnimationFrame(() => refuseRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [callId, destructive]);

  if (!request) return null;

  const answer = (approve: boolean) => {
    setPendingApproval(null);
    setTyped('');
    void (approve ? aiToolApprove(request.call_id) : aiToolReject(request.call_id));
  };
  const title = destructive ? '⚠ AI 请求执行危险操作' : 'AI 请求执行工具';
  return (
    <Modal
      open
      onClose={() => answer(false)}
      label={title}
      width={520}
      description="审批或拒绝 AI 发起的工具调用"
      className={`approval-dialog${destructive ? ' destructive' : ''}`}
      onOpenAutoFocus={(e) => e.preventDefault()}
    >
      <h2 className={destructive ? 'tone-error' : undefined}>{title}</h2>
      <div className="approval-line">
        工具: <code><Escaped text={request.name} /></code>
      </div>
      {request.risk_reason !== undefined ? (
        <div className="approval-line" aria-label="风险评分原因">
          评分原因：<Escaped text={request.risk_reason} />
        </div>
      ) : null}
      <pre className="approval-args">
        <Escaped text={request.args_preview} />
      </pre>
      {destructive ? (
        <>
          <p className="approval-warning">
            此操作不可逆。如需继续，请在下方输入 <b>{CONFIRM_WORD}</b> 二字。
          </p>
          <input
            className="approval-confirm"
            placeholder="输入 确认 解锁批准"
            aria-label="危险操作确认输入"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            autoFocus
          />
        </>
      ) : null}
      <div className="dialog-buttons">
        <button type="button" className="btn" ref={refuseRef} onClick={() => answer(false)}>
          拒绝
        </button>
        <button
          type="button"
          className={`btn${destructive ? ' danger' : ' primary'}`}
          disabled={destructive && typed !== CONFIRM_WORD}
          onClick={() => answer(true)}
        >
          批准
        </button>
      </div>
    </Modal>
  );
}
