// The row of terminal tabs above the terminal area.
import { useEffect, useRef, useState } from 'react';
import { sessionHasRunningCommand } from '../bridge';
import { keyHint } from '../frame/keys';
import { useNotificationStatusStore } from '../frame/notificationStatusStore';
import { CloseConfirmDialog } from './dialogs';
import { focusActiveTerminal } from './focus';
import { TabMetadataIcons } from './TabMetadataIcons';
import { useTabStore, type Tab } from './tabStore';

/**
 * Asks the tab bar to close the active terminal tab the way its close button does: with the
 * question when a command is still running there.
 */
export const REQUEST_CLOSE_ACTIVE_TERMINAL_TAB = 'vorn:request-close-active-terminal-tab';

const LEVEL_WORD = { running: '运行中', done: '完成', waiting: '等待审批', error: '出错' } as const;

function TitleEditor({ tab, onDone }: { tab: Tab; onDone(byKey: boolean): void }) {
  const [text, setText] = useState(tab.title);
  const ref = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      ref.current?.focus();
      ref.current?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  const finish = (submit: boolean, byKey: boolean) => {
    if (finished.current) return;
    finished.current = true;
    const title = text.trim();
    if (submit && title) useTabStore.getState().setTitle(tab.id, title);
    onDone(byKey);
  };
  return (
    <input
      ref={ref}
      className="tab-title-input"
      aria-label="标签标题编辑"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(true, true);
        else if (e.key === 'Escape') finish(false, true);
      }}
      onBlur={() => finish(true, false)}
      onClick={(e) => e.stopPropagation()}
    />
  );
}

export function TabBar() {
  const tabs = useTabStore((s) => s.tabs);
  const activeId = useTabStore((s) => s.activeId);
  const unread = useTabStore((s) => s.unreadByTab);
  const status = useNotificationStatusStore((s) => s.byTab);
  const [editing, setEditing] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ tabId: string; x: number; y: number } | null>(null);
  const [pendingClose, setPendingClose] = useState<Tab | null>(null);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setMenu(null);
    };
    window.addEventListener('click', close);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  // The tab row is one stop for the keyboard: the active cell takes the focus, the arrow keys,
  // Home and End move it (and the active tab with it), Enter renames. Tab itself stays the shell's.
  const onCellKey = (e: React.KeyboardEvent, tab: Tab, index: number) => {
    if (editing === tab.id) return;
    const moves: Record<string, number> = {
      ArrowRight: (index + 1) % tabs.length,
      ArrowLeft: (index - 1 + tabs.length) % tabs.length,
      Home: 0,
      End: tabs.length - 1,
    };
    if (e.key in moves) {
      e.preventDefault();
      const next = tabs[moves[e.key]];
      useTabStore.getState().setActive(next.id);
      document.querySelector<HTMLElement>(`[role="tab"][data-tab-id="${next.id}"]`)?.focus();
    } else if (e.key === 'Enter' || e.key === 'F2') {
      e.preventDefault();
      setEditing(tab.id);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      focusActiveTerminal();
    }
  };

  const requestClose = (tab: Tab) => {
    const { closeTab } = useTabStore.getState();
    if (!tab.sessionId) {
      closeTab(tab.id);
      return;
    }
    sessionHasRunningCommand(tab.sessionId).then(
      (running) => {
        if (running) setPendingClose(tab);
        else closeTab(tab.id);
      },
      (err) => {
        console.warn('sessionHasRunningCommand 失败', err);
        closeTab(tab.id);
      },
    );
  };

  const requestCloseRef = useRef(requestClose);
  requestCloseRef.current = requestClose;
  useEffect(() => {
    const onRequest = () => {
      const { tabs: all, activeId: current } = useTabStore.getState();
      const tab = all.find((t) => t.id === current);
      if (tab) requestCloseRef.current(tab);
    };
    window.addEventListener(REQUEST_CLOSE_ACTIVE_TERMINAL_TAB, onRequest);
    return () => window.removeEventListener(REQUEST_CLOSE_ACTIVE_TERMINAL_TAB, onRequest);
  }, []);

  return (
    <div className="tab-bar" role="tablist">
      {tabs.map((tab, index) => {
        const isEditing = editing === tab.id;
        const count = unread[tab.id] ?? 0;
        const tabStatus = status[tab.id];
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={tab.id === activeId}
            tabIndex={tab.id === activeId ? 0 : -1}
            className={`tab-cell${tab.id === activeId ? ' active' : ''}`}
            data-tab-id={tab.id}
            data-session-id={tab.sessionId ?? undefined}
            // A click activates the tab and leaves the keys with the terminal, not with the cell.
            onMouseDown={(e) => {
              if (!isEditing) e.preventDefault();
            }}
            onClick={() => {
              if (!isEditing) useTabStore.getState().setActive(tab.id);
            }}
            onKeyDown={(e) => onCellKey(e, tab, index)}
            onContextMenu={(e) => {
              if (tab.auto_title || isEditing) return;
              e.preventDefault();
              setMenu({ tabId: tab.id, x: e.clientX, y: e.clientY });
            }}
          >
            {isEditing ? (
              <TitleEditor
                tab={tab}
                onDone={(byKey) => {
                  setEditing(null);
                  if (byKey) requestAnimationFrame(() => focusActiveTerminal());
                }}
              />
            ) : (
              <>
                <span className="tab-title" title="双击重命名" onDoubleClick={() => setEditing(tab.id)}>
                  {tab.title}
                </span>
                {count > 0 ? (
                  <span className="tab-unread" aria-label={`${count} 条未读`} title={`${count} 条未读`} />
                ) : null}
                {tabStatus ? (
                  <span
                    className={`tab-status ${tabStatus.level}`}
                    title={LEVEL_WORD[tabStatus.level]}
                    aria-label={`通知：${LEVEL_WORD[tabStatus.level]}`}
                  />
                ) : null}
                <TabMetadataIcons sessionId={tab.sessionId} poll={tab.id === activeId} />
                <button
                  type="button"
                  className="tab-close"
                  aria-label="关闭标签"
                  tabIndex={-1}
                  onClick={(e) => {
                    e.stopPropagation();
                    requestClose(tab);
                  }}
                >
                  ×
                </button>
              </>
            )}
          </div>
        );
      })}
      <button
        type="button"
        className="tab-new"
        aria-label="新建标签"
        title={`新建标签 (${keyHint('⌘T')})`}
        onClick={() => useTabStore.getState().addTab()}
      >
        +
      </button>
      <div className="tab-bar-rest" title="双击此处新建标签" onDoubleClick={() => useTabStore.getState().addTab()} />
      {menu ? (
        <div
          className="tab-menu"
          role="menu"
          aria-label="Tab 上下文菜单"
          style={{ left: menu.x, top: menu.y }}
        >
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              useTabStore.getState().setAutoTitle(menu.tabId, true);
              setMenu(null);
            }}
          >
            重置为自动跟随目录
          </button>
        </div>
      ) : null}
      <CloseConfirmDialog
        title={pendingClose?.title ?? null}
        onCancel={() => setPendingClose(null)}
        onConfirm={() => {
          if (pendingClose) useTabStore.getState().closeTab(pendingClose.id);
          setPendingClose(null);
        }}
      />
    </div>
  );
}
