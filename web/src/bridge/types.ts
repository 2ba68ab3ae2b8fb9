// JSON shapes that cross the page/back-end boundary. Field names are the back end's own
// (snake_case); argument keys of the commands are camelCase and live in commands.ts.

export type CursorStyle = 'block' | 'underline' | 'bar';
export type ThemeMode = 'auto' | 'dark' | 'light';
export type ActivityBarPosition = 'right' | 'left' | 'top' | 'bottom';
export type PanelSide = 'left' | 'right';

export interface ProviderConfig {
  enabled: boolean;
  api_key: string;
  base_url: string;
}

export interface DialogRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The settings document in the form `settings_get` answers and `settings_update` takes. */
export interface AppSettings {
  terminal: {
    font_family: string;
    font_size: number;
    line_height: number;
    cursor_style: CursorStyle;
    theme: string;
  };
  shell: { default_shell: string };
  providers?: Record<string, ProviderConfig>;
  safety: { whitelist: string[]; show_low_auto_approved: boolean };
  browser: { max_active_tabs: number; suspend_timer_minutes: number };
  ui: {
    activity_bar_position: ActivityBarPosition;
    theme_mode: ThemeMode;
    ai_sidebar_position: PanelSide;
    file_tree_position: PanelSide;
    file_tree_width: number;
    ai_sidebar_width: number;
    file_preview_dialog?: DialogRect | null;
    confirm_quit: boolean;
  };
  notifications: { sound: boolean };
  privacy: { analytics_opt_in: boolean };
  editor: { open_files: string[]; active_file?: string | null };
}

export interface SessionConfig {
  shell?: string | null;
  cwd?: string | null;
  cols: number;
  rows: number;
}

export interface TabMetadata {
  git_branch: string | null;
  git_dirty: boolean;
  git_unpushed_count: number | null;
  cwd: string | null;
  listening_ports: number[];
}

export interface TabSnapshot {
  tab_id: string;
  title: string;
  cwd?: string | null;
  unread: number;
}

export interface SessionSnapshot {
  schema_version: number;
  saved_at_ms: number;
  tabs: TabSnapshot[];
  active_tab_id?: string | null;
}

export interface UpdateCheckResult {
  available: boolean;
  current_version: string;
  latest_version: string | null;
  release_url: string | null;
  release_notes: string | null;
  error: string | null;
}

export interface ModelInfo {
  id: string;
  display_name: string;
  context_window: number;
}

export interface ProviderCapabilities {
  supports_tools: boolean;
  supports_streaming_tools: boolean;
  needs_args_concat: boolean;
}

export interface ProviderInfo {
  id: string;
  display_name: string;
  capabilities: ProviderCapabilities;
  models: ModelInfo[];
}

export interface ProviderView {
  id: string;
  display_name: string;
  enabled: boolean;
  api_key_masked: string;
  key_source: string;
  base_url: string;
  default_base_url: string;
  models: ModelInfo[];
}

export interface ProviderSavePayload {
  id: string;
  enabled: boolean;
  api_key: string;
  base_url: string;
}

export interface ConnectionTestResult {
  ok: boolean;
  message: string;
  elapsed_ms: number;
}

export type ScopeDto =
  | { kind: 'global' }
  | { kind: 'project'; uuid: string; root_path: string }
  | { kind: 'needs_init'; cwd: string };

export interface ProjectInitResult {
  uuid: string;
  root_path: string;
  name: string;
}

export interface ConversationDto {
  id: string;
  title: string;
  title_auto: boolean;
  provider_id: string;
  model_id: string;
  created_at: number;
  updated_at: number;
}

export interface MessageDto {
  id: number;
  seq: number;
  kind: string;
  payload_json: string;
  created_at: number;
}

export interface FsNode {
  name: string;
  path: string;
  kind: 'dir' | 'file';
  children: FsNode[] | null;
}

export type FilePreview =
  | { kind: 'markdown'; content: string; truncated: boolean }
  | { kind: 'code'; content: string; language: string; truncated: boolean }
  | { kind: 'text'; content: string; truncated: boolean }
  | { kind: 'image'; mime: string; base64: string }
  | { kind: 'binary'; reason: string }
  | { kind: 'too_large'; size: number; max_size: number };

export type ContentBlock =
  | { type: 'text'; text: string }
  | { type: 'tool_use'; id: string; name: string; input: unknown }
  | { type: 'tool_result'; tool_use_id: string; content: string; is_error: boolean };

export interface Message {
  role: 'user' | 'assistant' | 'tool';
  content: string | ContentBlock[];
}

export interface ChatSendArgs {
  conversation_id: string;
  provider_id: string;
  model: string;
  messages: Message[];
  system?: string | null;
  max_tokens?: number;
  temperature?: number;
  active_session_id?: string | null;
  cwd?: string | null;
}

export interface BrowserTabOpened {
  tab_id: string;
}

// Event payloads.

export interface SessionDataPayload {
  session_id: string;
  bytes_base64: string;
}

export interface SessionExitPayload {
  session_id: string;
}

export interface CwdChangedPayload {
  session_id: string;
  cwd: string;
}

export interface SystemMetrics {
  rss_mb: number;
  cpu_pct: number;
  active_sessions: number;
}

export type NotificationLevel = 'running' | 'waiting' | 'done' | 'error';
export type NotificationSource = 'ai_tool_loop' | 'osc9' | 'osc99' | 'osc777';

export interface NotificationPayload {
  session_id: string;
  level: NotificationLevel;
  message: string;
  source: NotificationSource;
  timestamp_ms: number;
}

export interface AiTokenPayload {
  conversation_id: string;
  text: string;
}

export type StopReason = 'end_turn' | 'tool_use' | 'max_tokens' | 'stop_sequence' | 'other';

export interface AiDonePayload {
  conversation_id: string;
  stop_reason: StopReason;
  usage: { input_tokens: number; output_tokens: number } | null;
}

export interface AiErrorPayload {
  conversation_id: string;
  message: string;
  kind: string;
}

export interface AiToolRequestPayload {
  conversation_id: string;
  call_id: string;
  name: string;
  args_preview: string;
  risk: 'low' | 'high' | 'destructive';
  risk_reason?: string;
}

export interface AiToolStartedPayload {
  conversation_id: string;
  call_id: string;
  name: string;
}

export interface AiToolFinishedPayload {
  conversation_id: string;
  call_id: string;
  content: string;
  is_error: boolean;
  auto_approved_reason?: string;
}

export interface AiInitRequiredPayload {
  conversation_id: string;
  cwd: string;
  default_name: string;
}

export interface BrowserHotkeyPayload {
  key: string;
  meta: boolean;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export interface BrowserTabCrashedPayload {
  tab_id: string;
}

export interface BrowserUrlChangedPayload {
  tab_id: string;
  url: string;
}

/** The "ai:" events by name, for the page-lived store that routes each to its conversation. */
export interface AiEventPayloads {
  'ai:token': AiTokenPayload;
  'ai:done': AiDonePayload;
  'ai:error': AiErrorPayload;
  'ai:tool_request': AiToolRequestPayload;
  'ai:tool_started': AiToolStartedPayload;
  'ai:tool_finished': AiToolFinishedPayload;
  'ai:init_required': AiInitRequiredPayload;
}
