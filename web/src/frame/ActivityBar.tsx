// The strip of panel switches along one edge of the window.
import { Bot, FolderTree, Globe, Settings } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { ActivityBarPosition } from '../bridge';
import { useSettingsStore } from '../settings/settingsStore';
import { keyHint } from './keys';
import { useSidePanelStore } from './sidePanelStore';
import { panelSlots } from './slots';

const TOOLTIP_DELAY_MS = 600;
const TOOLTIP_GAP = 8;

function tooltipPosition(rect: DOMRect, side: ActivityBarPosition): React.CSSProperties {
  const cx = rect.left + rect.width / 2;
  const cy = rect.top + rect.height / 2;
  switch (side) {
    case 'right':
      return { right: window.innerWidth - rect.left + TOOLTIP_GAP, top: cy, transform: 'translateY(-50%)' };
    case 'left':
      return { left: rect.right + TOOLTIP_GAP, top: cy, transform: 'translateY(-50%)' };
    case 'top':
      return { top: rect.bottom + TOOLTIP_GAP, left: cx, transform: 'translateX(-50%)' };
    case 'bottom':
      return { bottom: window.innerHeight - rect.top + TOOLTIP_GAP, left: cx, transform: 'translateX(-50%)' };
  }
}

function Item(props: {
  label: string;
  shortcut?: string;
  active: boolean;
  side: ActivityBarPosition;
  badge?: string | null;
  onClick(): void;
  onContextMenu?(e: React.MouseEvent): void;
  children: ReactNode;
}) {
  const ref = useRef<HTMLButtonElement>(null);
  const [shown, setShown] = useState(false);
  const [, redraw] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(true), TOOLTIP_DELAY_MS);
  };
  const hide = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setShown(false);
  };
  useEffect(() => hide, []);
  useLayoutEffect(() => {
    if (!shown) return;
    const follow = () => redraw((n) => n + 1);
    window.addEventListener('resize', follow);
    window.addEventListener('scroll', follow, true);
    return () => {
      window.removeEventListener('resize', follow);
      window.removeEventListener('scroll', follow, true);
    };
  }, [shown]);
  const rect = shown ? ref.current?.getBoundingClientRect() : undefined;
  return (
    <>
      <button
        ref={ref}
        type="button"
        aria-label={props.label}
        aria-pressed={props.active}
        className={`activity-item${props.active ? ' active' : ''}`}
        onClick={props.onClick}
        onContextMenu={props.onContextMenu}
        onMouseEnter={show}
        onMouseLeave={hide}
        onFocus={show}
        onBlur={hide}
      >
        {props.children}
        {props.badge ? <span className="activity-badge">{props.badge}</span> : null}
      </button>
      {rect ? (
        <div role="tooltip" className="activity-tooltip" style={tooltipPosition(rect, props.side)}>
          {props.label}
          {props.shortcut ? <kbd>{props.shortcut}</kbd> : null}
        </div>
      ) : null}
    </>
  );
}

const noSubscription = () => () => {};

export function ActivityBar({ onOpenSettings }: { onOpenSettings(): void }) {
  const side = useSettingsStore((s) => s.settings.ui.activity_bar_position);
  const aiOpen = useSidePanelStore((s) => s.open);
  const fileTreeOpen = useSidePanelStore((s) => s.fileTreeOpen);
  const browser = panelSlots.browser;
  const browserOpen = useSyncExternalStore(browser?.subscribe ?? noSubscription, () => browser?.panelOpen() ?? false);
  const browserTabs = useSyncExternalStore(browser?.subscribe ?? noSubscription, () => browser?.tabCount() ?? 0);
  const [menu, setMenu] = useState(false);
  const vertical = side === 'left' || side === 'right';
  const iconSize = vertical ? 20 : 18;

  const onBrowserClick = () => {
    if (menu) {
      setMenu(false);
      return;
    }
    if (!browser) return;
    if (browser.panelOpen()) browser.minimize();
    else if (browser.tabCount() === 0) browser.open();
    else browser.restore({ x: 0, y: 0, w: 800, h: 600 });
  };

  return (
    <nav aria-label="ActivityBar" className={`activity-bar ${vertical ? 'vertical' : 'horizontal'} ${side}`}>
      <Item
        label="AI 助手"
        shortcut={keyHint('⌘/')}
        active={aiOpen}
        side={side}
        onClick={() => useSidePanelStore.getState().toggle()}
      >
        <Bot size={iconSize} />
      </Item>
      {browser ? (
        <Item
          label="浏览器"
          active={browserOpen}
          side={side}
          badge={!browserOpen && browserTabs > 0 ? (browserTabs > 9 ? '9+' : String(browserTabs)) : null}
          onClick={onBrowserClick}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu(true);
          }}
        >
          <Globe size={iconSize} />
        </Item>
      ) : null}
      {menu && browser ? (
        <div role="menu" className="activity-menu">
          <button
            type="button"
            role="menuitem"
            disabled={browserTabs === 0}
            onClick={() => {
              setMenu(false);
              const question = `确定关闭全部 ${browserTabs} 个浏览器标签？\n\n此操作不可撤销，所有标签的 URL/滚动位置都会丢失。`;
              if (window.confirm(question)) browser.closeAll();
            }}
          >
            关闭所有标签 ({browserTabs})
          </button>
        </div>
      ) : null}
      <Item
        label="文件树"
        shortcut={keyHint('⌘B')}
        active={fileTreeOpen}
        side={side}
        onClick={() => useSidePanelStore.getState().toggleFileTree()}
      >
        <FolderTree size={iconSize} />
      </Item>
      <div className="activity-gap" />
      <Item label="设置" shortcut={keyHint('⌘,')} active={false} side={side} onClick={onOpenSettings}>
        <Settings size={iconSize} />
      </Item>
    </nav>
  );
}
