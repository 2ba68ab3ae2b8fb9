// The AI sidebar: header with the conversation switcher and the collapse button, then either the
// chat or, without any provider, how to configure one.
import { useSidePanelStore } from '../frame/sidePanelStore';
import { ChatView } from './ChatView';
import { ConversationSwitcher } from './ConversationSwitcher';
import { useProviderList } from './providers';
import './chat.css';

const SAMPLE_ENV = [
  'ANTHROPIC_API_KEY=sk-ant-xxxx',
  'DEEPSEEK_API_KEY=sk-xxxx',
  'QWEN_API_KEY=sk-xxxx',
  '',
  '# 走代理 / 国际版可加 _BASE_URL：',
  '# QWEN_BASE_URL=https://dashscope-intl.aliyuncs.com/compatible-mode/v1',
].join('\n');

function EmptyState() {
  return (
    <div className="chat-setup-empty">
      <svg aria-label="AI 助手空态" role="img" width="56" height="56" viewBox="0 0 56 56">
        <rect x="8" y="12" width="40" height="30" rx="6" fill="none" stroke="currentColor" strokeWidth="2" />
        <circle cx="22" cy="27" r="3" fill="currentColor" />
        <circle cx="34" cy="27" r="3" fill="currentColor" />
        <path d="M22 42 l-4 7 l10 -7" fill="none" stroke="currentColor" strokeWidth="2" />
      </svg>
      <h3>请先配置 AI Provider</h3>
      <p>
        在 <code>~/.vorn/.env</code> 添加 API key，例如：
      </p>
      <pre>{SAMPLE_ENV}</pre>
      <p className="chat-setup-note">配置后重启 vorn 生效</p>
    </div>
  );
}

function Body() {
  const { providers, loading } = useProviderList();
  if (loading) return <div className="chat-loading">加载中…</div>;
  if (providers.length === 0) return <EmptyState />;
  return <ChatView providers={providers} />;
}

export function AiSidebar() {
  const toggle = useSidePanelStore((s) => s.toggle);
  return (
    <div className="ai-sidebar" data-testid="ai-sidebar">
      <div className="ai-sidebar-head">
        <ConversationSwitcher />
        <button type="button" className="ai-collapse" aria-label="收起 AI 侧栏" title="收起 (⌘/)" onClick={toggle}>
          ›
        </button>
      </div>
      <Body />
    </div>
  );
}
