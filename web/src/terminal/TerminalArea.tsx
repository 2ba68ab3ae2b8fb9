// Every tab's view, stacked in one place; only the active one is shown.
import { keyHint } from '../frame/keys';
import { useTabStore } from './tabStore';
import { TerminalView } from './TerminalView';

export function TerminalArea() {
  const tabs = useTabStore((s) => s.tabs);
  const activeId = useTabStore((s) => s.activeId);
  const addTab = useTabStore((s) => s.addTab);
  return (
    <div className="terminal-area">
      {tabs.map((tab) => (
        <TerminalView
          key={tab.id}
          sessionId={tab.sessionId}
          visible={tab.id === activeId}
          onOpened={(sessionId) => useTabStore.getState().setSessionId(tab.id, sessionId)}
          onExit={() => useTabStore.getState().closeTab(tab.id)}
        />
      ))}
      {activeId === null ? (
        <button type="button" className="new-tab-placeholder" aria-label="新建标签" onClick={() => addTab()}>
          <span className="plus">+</span>
          <span>
            点击新建标签 · 或按 <kbd>{keyHint('⌘T')}</kbd>
          </span>
        </button>
      ) : null}
    </div>
  );
}
