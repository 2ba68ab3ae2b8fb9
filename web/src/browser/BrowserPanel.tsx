// The browser panel: a strip of tabs, a toolbar with the URL bar, and the content area over which
// the back end lays the active tab's native webview.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { followBounds } from './bounds';
import { DEFAULT_RECT, NEW_TAB_URL, useBrowserStore, type BrowserTab } from './browserStore';
import { BLANK_URLS, normalizeTypedUrl } from './url';

const TOOLBAR_FALLBACK_TOP = 75;

function tabIcon(tab: BrowserTab): { glyph: string; label: string } {
  if (tab.pinned) return { glyph: '📌', label: '已固定' };
  if (tab.state === 'suspended') return { glyph: '⏸', label: '已暂停' };
  return { glyph: '🌐', label: '活动中' };
}

function TabStrip() {
  const tabs = useBrowserStore((s) => s.tabs);
  const activeKey = useBrowserStore((s) => s.activeKey);
  const activate = (key: string) => void useBrowserStore.getState().setActive(key, DEFAULT_RECT);
  return (
    <div className="browser-strip" role="tablist">
      {tabs.map((tab) => {
        const icon = tabIcon(tab);
        const label = tab.title || tab.url;
        return (
          <div
            key={tab.key}
            role="tab"
            tabIndex={0}
            aria-selected={tab.key === activeKey}
            className={`browser-tab${tab.key === activeKey ? ' active' : ''} ${tab.state}`}
            title={`${tab.title}\n${tab.url}`}
            data-tab-key={tab.key}
            data-tab-id={tab.id ?? undefined}
            onClick={() => activate(tab.key)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                activate(tab.key);
              }
            }}
          >
            <span className={`browser-tab-icon${tab.pinned ? ' pinned' : ''}`} aria-label={icon.label} role="img">
              {icon.glyph}
            </span>
            <span className="browser-tab-title">{label}</span>
            <button
              type="button"
              className="browser-tab-close"
              aria-label={`关闭 tab ${label}`}
              onClick={(e) => {
                e.stopPropagation();
                void useBrowserStore.getState().closeTab(tab.key);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
      <button
        type="button"
        className="browser-new-tab"
        aria-label="新建浏览器 tab"
        title="新建 tab（也可在 URL 栏按 Cmd+Enter 把输入的 URL 在新 tab 打开）"
        onClick={() => void useBrowserStore.getState().openTab(NEW_TAB_URL, DEFAULT_RECT).catch(() => {})}
      >
        +
      </button>
    </div>
  );
}

function UrlBar() {
  const active = useBrowserStore((s) => s.tabs.find((t) => t.key === s.activeKey) ?? null);
  const shown = active && !BLANK_URLS.has(active.url) ? active.url : '';
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [active?.key, shown]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const url = normalizeTypedUrl(text);
    if (url === null) return;
    const store = useBrowserStore.getState();
    if (store.activeKey && !e.metaKey && !e.ctrlKey && !e.shiftKey) void store.navigate(store.activeKey, url);
    else void store.openTab(url, DEFAULT_RECT).catch(() => {});
  };

  return (
    <input
      className="browser-url"
      aria-label="浏览器地址栏"
      spellCheck={false}
      autoCorrect="off"
      autoCapitalize="off"
      autoComplete="off"
      value={text}
      placeholder={active ? '输入 URL，Enter 跳转 / Cmd+Enter 在新 tab 打开' : '输入 URL，Enter 打开新 tab'}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKeyDown}
    />
  );
}

export function BrowserPanel() {
  const headerRef = useRef<HTMLElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLElement>(null);
  const [contentTop, setContentTop] = useState(TOOLBAR_FALLBACK_TOP);
  const activeId = useBrowserStore((s) => s.tabs.find((t) => t.key === s.activeKey)?.id ?? null);
  const notice = useBrowserStore((s) => s.notice);

  // The content area starts 1 px below the toolbar row (and the notice under it, while there is
  // one), re-measured whenever the header changes size.
  useLayoutEffect(() => {
    const header = headerRef.current;
    const panel = panelRef.current;
    if (!header || !panel) return;
    const measure = () => {
      const top = header.getBoundingClientRect().bottom - panel.getBoundingClientRect().top + 1;
      if (top > 1) setContentTop(top);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(header);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const area = areaRef.current;
    if (!activeId || !area) return;
    return followBounds(activeId, area);
  }, [activeId, contentTop]);

  return (
    <section
      ref={panelRef}
      className="browser-panel"
      aria-label="浏览器"
      onAnimationEnd={() => window.dispatchEvent(new Event('resize'))}
    >
      <header className="browser-header" ref={headerRef}>
        <TabStrip />
        <div className="browser-toolbar">
          <button type="button" disabled aria-label="后退" title="历史导航 — v0.4.x 加">
            ←
          </button>
          <button type="button" disabled aria-label="前进" title="历史导航 — v0.4.x 加">
            →
          </button>
          <button type="button" disabled aria-label="刷新" title="刷新 — v0.4.x 加">
            ⟳
          </button>
          <UrlBar />
          <button
            type="button"
            aria-label="收起浏览器"
            title="收起到侧边栏（释放所有 webview 内存，标签状态保留）"
            onClick={() => void useBrowserStore.getState().minimizePanel()}
          >
            ⇥
          </button>
        </div>
        {notice ? (
          <div className="browser-notice" role="status">
            {notice}
          </div>
        ) : null}
      </header>
      <div ref={areaRef} className="browser-content" aria-label="浏览器内容" style={{ top: contentTop }} />
    </section>
  );
}
