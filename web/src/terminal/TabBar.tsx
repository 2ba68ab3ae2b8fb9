// The row of terminal tabs above the terminal area.
import { useEffect, useRef, useState } from 'react';
import { sessionHasRunningCommand } from '../bridge';
import { useNotificationStatusStore } from '../frame/notificationStatusStore';
import { CloseConfirmDialog } from './dialogs';
import { TabMetadataIcons } from './TabMetadataIcons';
import { useTabStore, type Tab } from './tabStore';

/**
 * Asks the tab bar to close the active terminal tab the way its close button does: with the
 * question when a command is still running there.
 */
export const REQUEST_CLOSE_ACTIVE_TERMINAL_TAB = 'vorn:request-close-active-terminal-tab';

const LEVEL_WORD = { running: '运行中', done: '完成', waiting: '等待审批', error: '出错' } as const;

function TitleEditor({ tab, onDone }: { tab: Tab; onDone(): void }) {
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
  const finish = (submit: boolean) => {
    if (finished.current) return;
    finished.current = true;
    const title = text.trim();
    if (submit && title) useTabStore.getState().setTitle(tab.id, title);
    onDone();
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
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      }}
      onBlur={() => finish(true)}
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
      {tabs.map((tab) => {
        const isEditing = editing === tab.id;
        const count = unread[tab.id] ?? 0;
        const tabStatus = status[tab.id];
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={tab.id === activeId}
            className={`tab-cell${tab.id === activeId ? ' active' : ''}`}
            data-tab-id={tab.id}
            data-session-id={tab.sessionId ?? undefined}
            onClick={() => {
              if (!isEditing) useTabStore.getState().setActive(tab.id);
            }}
            onContextMenu={(e) => {
              if (tab.auto_title || isEditing) return;
              e.preventDefault();
              setMenu({ tabId: tab.id, x: e.clientX, y: e.clientY });
            }}
          >
            {isEditing ? (
              <TitleEditor tab={tab} onDone={() => setEditing(null)} />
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
        title="新建标签 (⌘T)"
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
