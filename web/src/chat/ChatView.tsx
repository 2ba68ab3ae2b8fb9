// The chat area of the sidebar: provider selects, dialogs, error banner, messages and input.
import { memo, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { ProviderInfo } from '../bridge';
import { Markdown } from '../markdown';
import { ApprovalDialog } from './ApprovalDialog';
import { setActiveModel, useConversationStore, type ChatItem } from './conversationStore';
import { applyDefaults, firstModel } from './providers';
import { sendMessage } from './send';
import { SetupDialog } from './SetupDialog';
import { ToolBubble } from './ToolBubble';
import { useScopeFollowing } from './useScopeFollowing';

function ProviderSelects({ providers }: { providers: ProviderInfo[] }) {
  const providerId = useConversationStore((s) => s.conversations.find((c) => c.id === s.activeId)?.providerId ?? '');
  const modelId = useConversationStore((s) => s.conversations.find((c) => c.id === s.activeId)?.modelId ?? '');
  const activeId = useConversationStore((s) => s.activeId);
  useEffect(() => {
    applyDefaults(providers);
  }, [providers, activeId, providerId, modelId]);
  const provider = providers.find((p) => p.id === providerId);
  return (
    <div className="chat-selects">
      <select
        aria-label="选择 provider"
        value={providerId}
        onChange={(e) => {
          const p = providers.find((x) => x.id === e.target.value);
          setActiveModel(e.target.value, firstModel(p));
        }}
      >
        {provider ? null : <option value={providerId} hidden />}
        {providers.map((p) => (
          <option key={p.id} value={p.id}>
            {p.display_name}
          </option>
        ))}
      </select>
      <select aria-label="选择模型" value={modelId} onChange={(e) => setActiveModel(providerId, e.target.value)}>
        {provider?.models.some((m) => m.id === modelId) ? null : <option value={modelId} hidden />}
        {(provider?.models ?? []).map((m) => (
          <option key={m.id} value={m.id}>
            {m.display_name}
          </option>
        ))}
      </select>
    </div>
  );
}

const Item = memo(function Item(props: { item: ChatItem; streamingTail: boolean }) {
  const { item } = props;
  if (item.kind === 'tool_call') return <ToolBubble item={item} />;
  if (item.kind === 'user') return <div className="bubble user">{item.content}</div>;
  return (
    <div className={`bubble assistant${props.streamingTail ? ' streaming' : ''}`}>
      {props.streamingTail && item.content === '' ? (
        <>
          <span className="bubble-waiting">…</span>
          <span className="stream-cursor" aria-hidden />
        </>
      ) : (
        // While streaming, the cursor follows the last line of text (chat.css).
        <Markdown text={item.content} />
      )}
    </div>
  );
});

function MessageList() {
  // The store takes streamed text in once per frame, so the list is drawn at most once per frame
  // while an answer streams.
  const messages = useConversationStore((s) => s.messages);
  const streaming = useConversationStore((s) => s.streaming);
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages, streaming]);
  let lastAssistant = -1;
  if (streaming) {
    for (let i = messages.length - 1; i >= 0; i--) {
      if (messages[i].kind === 'assistant') {
        lastAssistant = i;
        break;
      }
    }
  }
  return (
    <div className={`chat-list${messages.length === 0 ? ' empty' : ''}`} ref={ref} data-testid="chat-list">
      {messages.length === 0 ? (
        <div className="chat-empty-line">和 AI 开始一段对话…</div>
      ) : (
        messages.map((m, i) => <Item key={i} item={m} streamingTail={i === lastAssistant} />)
      )}
    </div>
  );
}

function Footer() {
  const [text, setText] = useState('');
  const streaming = useConversationStore((s) => s.streaming);
  const usage = useConversationStore((s) => s.usage);
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey || e.metaKey || e.ctrlKey) return;
    // Enter that picks an input-method candidate belongs to the input method.
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    const value = text;
    if (value.trim() === '' || useConversationStore.getState().streaming) return;
    setText('');
    void sendMessage(value);
  };
  return (
    <div className="chat-footer">
      <textarea
        rows={2}
        className="chat-input"
        placeholder="输入消息（Enter 发送，Shift+Enter 换行）"
        aria-label="消息输入"
        value={text}
        disabled={streaming}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="chat-tokens">
        tokens：in {usage.input} · out {usage.output}
      </div>
    </div>
  );
}

function ErrorBanner() {
  const error = useConversationStore((s) => s.error);
  if (!error) return null;
  return (
    <div className="chat-error" role="alert">
      错误：{error.message}
    </div>
  );
}

export function ChatView({ providers }: { providers: ProviderInfo[] }) {
  useScopeFollowing();
  return (
    <>
      <ProviderSelects providers={providers} />
      <ApprovalDialog />
      <SetupDialog />
      <ErrorBanner />
      <MessageList />
      <Footer />
    </>
  );
}
