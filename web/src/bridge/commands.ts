// One typed wrapper per back-end command the page uses. Each sends exactly its argument keys
// (camelCase, as the router reads them) and passes the answer on; none catches anything, so a
// failed command rejects with the error text it answered and the panel decides what to show.
import { invoke } from './invoke';
import type {
  AppSettings,
  BrowserTabOpened,
  ChatSendArgs,
  ConnectionTestResult,
  ConversationDto,
  FilePreview,
  FsNode,
  MessageDto,
  ProjectInitResult,
  ProviderInfo,
  ProviderSavePayload,
  ProviderView,
  ScopeDto,
  SessionConfig,
  SessionSnapshot,
  TabMetadata,
  UpdateCheckResult,
} from './types';

async function invokeVoid(cmd: string, args?: Record<string, unknown>): Promise<void> {
  await invoke(cmd, args);
}

// Terminal sessions.

export const sessionOpen = (cfg: SessionConfig) => invoke<string>('session_open', { cfg });

export const sessionWrite = (id: string, bytesBase64: string) =>
  invokeVoid('session_write', { id, bytesBase64 });

/** Tells the back end that the view has written `bytes` more of the session's output. */
export const sessionAck = (id: string, bytes: number) => invokeVoid('session_ack', { id, bytes });

export const sessionResize = (id: string, cols: number, rows: number) =>
  invokeVoid('session_resize', { id, cols, rows });

export const sessionClose = (id: string) => invokeVoid('session_close', { id });

export const sessionCurrentCwd = (id: string) =>
  invoke<string | null>('session_current_cwd', { id });

export const sessionHasRunningCommand = (id: string) =>
  invoke<boolean>('session_has_running_command', { id });

export const tabGetMetadata = (id: string) => invoke<TabMetadata>('tab_get_metadata', { id });

export const sessionSnapshotLoad = () => invoke<SessionSnapshot | null>('session_snapshot_load');

export const sessionSnapshotSave = (snapshot: SessionSnapshot) =>
  invokeVoid('session_snapshot_save', { snapshot });

export const sessionSnapshotClear = () => invokeVoid('session_snapshot_clear');

// Application and settings.

export const appQuitConfirmed = () => invokeVoid('app_quit_confirmed');

export const settingsGet = () => invoke<AppSettings>('settings_get');

export const settingsUpdate = (settings: AppSettings) =>
  invokeVoid('settings_update', { settings });

export const updateCheck = () => invoke<UpdateCheckResult>('update_check');

export const shellOpen = (url: string) => invokeVoid('shell_open', { url });

// Providers and the agent.

export const listProviders = () => invoke<ProviderInfo[]>('list_providers');

export const providersGetConfig = () => invoke<ProviderView[]>('providers_get_config');

export const providersSaveConfig = (payload: ProviderSavePayload) =>
  invokeVoid('providers_save_config', { payload });

export const providersTestConnection = (id: string) =>
  invoke<ConnectionTestResult>('providers_test_connection', { id });

export const aiChatSend = (args: ChatSendArgs) => invokeVoid('ai_chat_send', { args });

export const aiChatResume = (cid: string, scope: ScopeDto) =>
  invokeVoid('ai_chat_resume', { cid, scope });

export const aiChatCancel = () => invokeVoid('ai_chat_cancel');

export const aiToolApprove = (callId: string) => invokeVoid('ai_tool_approve', { callId });

export const aiToolReject = (callId: string) => invokeVoid('ai_tool_reject', { callId });

/** Resolves when the pattern is valid; a rejection carries the reason it is not. */
export const safetyValidatePattern = (pattern: string) =>
  invokeVoid('safety_validate_pattern', { pattern });

export const safetyTestMatch = (cmd: string, patterns: string[]) =>
  invoke<string | null>('safety_test_match', { cmd, patterns });

// Scopes, conversations and files.

export const scopeResolve = (cwd: string) => invoke<ScopeDto>('scope_resolve', { cwd });

export const projectInit = (cwd: string, name: string) =>
  invoke<ProjectInitResult>('project_init', { cwd, name });

export const markIgnored = (cwd: string) => invokeVoid('mark_ignored', { cwd });

export const convList = (scope: ScopeDto) => invoke<ConversationDto[]>('conv_list', { scope });

export const convCreate = (scope: ScopeDto, title: string) =>
  invoke<ConversationDto>('conv_create', { scope, title });

export const convDelete = (scope: ScopeDto, cid: string) =>
  invokeVoid('conv_delete', { scope, cid });

export const convRename = (scope: ScopeDto, cid: string, title: string) =>
  invokeVoid('conv_rename', { scope, cid, title });

export const convSetModel = (scope: ScopeDto, cid: string, providerId: string, modelId: string) =>
  invokeVoid('conv_set_model', { scope, cid, providerId, modelId });

export const convGetMessages = (scope: ScopeDto, cid: string) =>
  invoke<MessageDto[]>('conv_get_messages', { scope, cid });

export const fsTree = (path: string, maxDepth: number) =>
  invoke<FsNode>('fs_tree', { path, maxDepth });

export const fsReadText = (path: string, maxBytes: number) =>
  invoke<string>('fs_read_text', { path, maxBytes });

export const fsReadPreview = (path: string) => invoke<FilePreview>('fs_read_preview', { path });

export const fileWrite = (path: string, content: string) =>
  invokeVoid('file_write', { path, content });

// Embedded browser.

export const browserOpenTab = (url: string, x: number, y: number, w: number, h: number) =>
  invoke<BrowserTabOpened>('browser_open_tab', { url, x, y, w, h });

export const browserCloseTab = (tabId: string) => invokeVoid('browser_close_tab', { tabId });

export const browserNavigate = (tabId: string, url: string) =>
  invokeVoid('browser_navigate', { tabId, url });

export const browserSetActive = (tabId: string) => invokeVoid('browser_set_active', { tabId });

export const browserSetBounds = (tabId: string, x: number, y: number, w: number, h: number) =>
  invokeVoid('browser_set_bounds', { tabId, x, y, w, h });

export const browserSuspendTab = (tabId: string) => invokeVoid('browser_suspend_tab', { tabId });

export const browserSetScrollY = (tabId: string, y: number) =>
  invokeVoid('browser_set_scroll_y', { tabId, y });

export const browserPanelCloseAll = () => invokeVoid('browser_panel_close_all');

export const browserHideAllActive = () => invokeVoid('browser_hide_all_active');

export const browserShowAllActive = () => invokeVoid('browser_show_all_active');
