// The application's root: the window layout, the shortcuts, the quit question and the start-up
// work of the panels.
import { useCallback, useEffect, useState, type ComponentType } from 'react';
import { Group, Panel, Separator, useDefaultLayout, usePanelRef } from 'react-resizable-panels';
import { onNotificationReceived, useSubscription, type NotificationPayload } from '../bridge';
import { SettingsDialog } from '../settings/SettingsDialog';
import { useSettingsStore } from '../settings/settingsStore';
import { RestoreDialog } from '../terminal/dialogs';
import { TabBar } from '../terminal/TabBar';
import { TerminalArea } from '../terminal/TerminalArea';
import { useTabStore } from '../terminal/tabStore';
import { useTerminalEffects } from '../terminal/useTerminalEffects';
import { ActivityBar } from './ActivityBar';
import { useNotificationStatusStore } from './notificationStatusStore';
import { QuitDialog } from './QuitDialog';
import { SideSplitter } from './SideSplitter';
import { useSidePanelStore } from './sidePanelStore';
import { panelSlots } from './slots';
import { StatusBar } from './StatusBar';
import { useBrowserPanelOpen, useEditorHasFiles, useEditorMaximized, usePanelValue } from './usePanels';
import { useShortcuts } from './useShortcuts';

export const MAIN_SPLIT_ID = 'vorn-main-split-v2';
export const TERMINAL_EDITOR_SPLIT_ID = 'vorn-terminal-editor-split-v2';

function SidePanel(props: {
  side: 'left' | 'right';
  width: number;
  label: string;
  defaultWidth: number;
  setWidth(width: number): void;
  testId: string;
  content: ComponentType | null;
}) {
  const Content = props.content;
  return (
    <aside className={`frame-side ${props.side}`} style={{ width: props.width }} data-testid={props.testId}>
      {Content ? <Content /> : null}
      <SideSplitter
        label={props.label}
        panelSide={props.side}
        width={props.width}
        defaultWidth={props.defaultWidth}
        setWidth={props.setWidth}
      />
    </aside>
  );
}

// The terminals above the editor while a file is open. The terminal panel stays the group's first
// child whether or not the editor is shown, so the terminal views are never remounted.
function TerminalEditorSplit() {
  const hasFiles = useEditorHasFiles();
  const maximized = useEditorMaximized();
  const Editor = usePanelValue(() => (panelSlots.editor ? 1 : 0)) ? panelSlots.editor : null;
  const showEditor = hasFiles && Editor !== null;
  const panelIds = showEditor ? ['terminals', 'editor'] : ['terminals'];
  const layout = useDefaultLayout({ id: TERMINAL_EDITOR_SPLIT_ID, panelIds, storage: localStorage });
  const terminals = usePanelRef();

  useEffect(() => {
    const panel = terminals.current;
    if (!panel || !showEditor) return;
    if (maximized && !panel.isCollapsed()) panel.collapse();
    else if (!maximized && panel.isCollapsed()) panel.expand();
  }, [maximized, showEditor, terminals]);

  return (
    <Group
      orientation="vertical"
      className="frame-split"
      defaultLayout={layout.defaultLayout}
      onLayoutChanged={layout.onLayoutChanged}
    >
      <Panel
        id="terminals"
        panelRef={terminals}
        defaultSize={showEditor ? '55' : '100'}
        minSize="15"
        collapsible={showEditor}
        collapsedSize="0"
      >
        <TerminalArea />
      </Panel>
      {showEditor ? (
        <>
          <Separator className="split-handle vertical" aria-label="拖拽调整终端 / 编辑器分屏高度" />
          <Panel id="editor" defaultSize="45" minSize="15">
            <Editor />
          </Panel>
        </>
      ) : null}
    </Group>
  );
}

function MainSplit() {
  const browserOpen = useBrowserPanelOpen();
  const BrowserPanel = panelSlots.browserPanel;
  const panelIds = browserOpen ? ['terminal', 'browser'] : ['terminal'];
  const layout = useDefaultLayout({ id: MAIN_SPLIT_ID, panelIds, storage: localStorage });
  return (
    <Group
      orientation="horizontal"
      className="frame-split"
      defaultLayout={layout.defaultLayout}
      onLayoutChanged={layout.onLayoutChanged}
    >
      <Panel id="terminal" defaultSize={browserOpen ? '60' : '100'} minSize="20">
        <div className="frame-pane">
          <TabBar />
          <TerminalEditorSplit />
        </div>
      </Panel>
      {browserOpen ? (
        <>
          <Separator className="split-handle horizontal" aria-label="拖拽调整终端 / 浏览器分屏比例" />
          <Panel id="browser" defaultSize="40" minSize="20">
            {BrowserPanel ? <BrowserPanel /> : null}
          </Panel>
        </>
      ) : null}
    </Group>
  );
}

export function Frame() {
  const ui = useSettingsStore((s) => s.settings.ui);
  const aiOpen = useSidePanelStore((s) => s.open);
  const fileTreeOpen = useSidePanelStore((s) => s.fileTreeOpen);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const restore = useTerminalEffects();

  useEffect(() => {
    void useSettingsStore
      .getState()
      .init()
      .then(() => {
        const { open_files, active_file } = useSettingsStore.getState().settings.editor;
        if (open_files.length > 0) panelSlots.editorState?.restore(open_files, active_file);
      });
  }, []);
  // A panel that registers after the first render shows up at once.
  usePanelValue(() => (panelSlots.fileTree ? 1 : 0) + (panelSlots.aiSidebar ? 2 : 0));
  useShortcuts(openSettings);
  useSubscription(
    onNotificationReceived,
    (p: NotificationPayload) => {
      const tab = useTabStore.getState().tabs.find((t) => t.sessionId === p.session_id);
      if (tab) useNotificationStatusStore.getState().emitNotification(tab.id, p);
    },
    [],
  );

  const store = useSettingsStore.getState();
  const fileTree = (side: 'left' | 'right') =>
    fileTreeOpen && ui.file_tree_position === side ? (
      <SidePanel
        key="file-tree"
        side={side}
        width={ui.file_tree_width}
        label="调整文件树宽度"
        defaultWidth={240}
        setWidth={store.setFileTreeWidth}
        testId="file-tree-slot"
        content={panelSlots.fileTree}
      />
    ) : null;
  const aiSidebar = (side: 'left' | 'right') =>
    aiOpen && ui.ai_sidebar_position === side ? (
      <SidePanel
        key="ai-sidebar"
        side={side}
        width={ui.ai_sidebar_width}
        label="调整 AI 侧栏宽度"
        defaultWidth={360}
        setWidth={store.setAiSidebarWidth}
        testId="ai-sidebar-slot"
        content={panelSlots.aiSidebar}
      />
    ) : null;

  const position = ui.activity_bar_position;
  const bar = <ActivityBar key="bar" onOpenSettings={openSettings} />;
  const main = (
    <div key="main" className="frame-main">
      <div className="frame-content">
        {fileTree('left')}
        {aiSidebar('left')}
        <MainSplit />
        {aiSidebar('right')}
        {fileTree('right')}
      </div>
      <StatusBar />
    </div>
  );
  const barFirst = position === 'left' || position === 'top';
  const direction = position === 'left' || position === 'right' ? 'row' : 'column';

  return (
    <div className={`frame-root ${direction}`} data-testid="app-root">
      {barFirst ? [bar, main] : [main, bar]}
      <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} />
      <RestoreDialog
        snapshot={restore.pending}
        onRestore={restore.restore}
        onFreshStart={restore.freshStart}
        onSkip={restore.skip}
      />
      <QuitDialog />
    </div>
  );
}
