// One typed wrapper per back-end event. Filtered wrappers take the id a panel cares about and
// drop every event whose payload names another session or conversation.
import { payloadBytes } from './frames';
import { listen } from './invoke';
import type { Unlisten } from './transport';
import type {
  AiDonePayload,
  AiEventPayloads,
  AiErrorPayload,
  AiInitRequiredPayload,
  AiTokenPayload,
  AiToolFinishedPayload,
  AiToolRequestPayload,
  AiToolStartedPayload,
  BrowserHotkeyPayload,
  BrowserTabCrashedPayload,
  BrowserUrlChangedPayload,
  CwdChangedPayload,
  NotificationPayload,
  SessionDataPayload,
  SessionExitPayload,
  SystemMetrics,
} from './types';

function onPayload<P>(event: string, callback: (payload: P) => void): Promise<Unlisten> {
  return listen<P>(event, (e) => callback(e.payload));
}

function onSignal(event: string, callback: () => void): Promise<Unlisten> {
  return listen(event, () => callback());
}

function onConversation<P extends { conversation_id: string }>(
  event: string,
  conversationId: string,
  callback: (payload: P) => void,
): Promise<Unlisten> {
  return listen<P>(event, (e) => {
    if (e.payload?.conversation_id === conversationId) callback(e.payload);
  });
}

export const onSessionData = (sessionId: string, callback: (bytes: Uint8Array) => void) =>
  listen<SessionDataPayload>('session:data', (e) => {
    // A copy: the bytes that came may be lent (see holdPayloadBytes), and the callback may keep them.
    if (e.payload?.session_id === sessionId) callback(payloadBytes(e.payload).slice());
  });

/** Every session's output as it arrives, still encoded: for flow control, which only counts it. */
export const onAnySessionData = (callback: (payload: SessionDataPayload) => void) =>
  onPayload('session:data', callback);

export const onSessionExit = (sessionId: string, callback: () => void) =>
  listen<SessionExitPayload>('session:exit', (e) => {
    if (e.payload?.session_id === sessionId) callback();
  });

export const onCwdChanged = (callback: (payload: CwdChangedPayload) => void) =>
  onPayload('pty:cwd-changed', callback);

export const onConfirmQuitRequested = (callback: () => void) =>
  onSignal('app:confirm-quit-requested', callback);

export const onSystemMetrics = (callback: (payload: SystemMetrics) => void) =>
  onPayload('system:metrics', callback);

export const onNotificationReceived = (callback: (payload: NotificationPayload) => void) =>
  onPayload('notification:received', callback);

export const onProvidersChanged = (callback: () => void) => onSignal('providers:changed', callback);

export const onAiToken = (conversationId: string, callback: (text: string) => void) =>
  onConversation<AiTokenPayload>('ai:token', conversationId, (p) => callback(p.text));

export const onAiDone = (conversationId: string, callback: (payload: AiDonePayload) => void) =>
  onConversation('ai:done', conversationId, callback);

export const onAiError = (conversationId: string, callback: (payload: AiErrorPayload) => void) =>
  onConversation('ai:error', conversationId, callback);

export const onAiToolRequest = (
  conversationId: string,
  callback: (payload: AiToolRequestPayload) => void,
) => onConversation('ai:tool_request', conversationId, callback);

export const onAiToolStarted = (
  conversationId: string,
  callback: (payload: AiToolStartedPayload) => void,
) => onConversation('ai:tool_started', conversationId, callback);

export const onAiToolFinished = (
  conversationId: string,
  callback: (payload: AiToolFinishedPayload) => void,
) => onConversation('ai:tool_finished', conversationId, callback);

export const onAiInitRequired = (callback: (payload: AiInitRequiredPayload) => void) =>
  onPayload('ai:init_required', callback);

export const onBrowserHotkey = (callback: (payload: BrowserHotkeyPayload) => void) =>
  onPayload('browser:hotkey', callback);

export const onBrowserUrlChanged = (callback: (payload: BrowserUrlChangedPayload) => void) =>
  onPayload('browser:url_changed', callback);

/** A browser tab's page process ended and the back end closed the tab. */
export const onBrowserTabCrashed = (callback: (payload: BrowserTabCrashedPayload) => void) =>
  onPayload('browser:tab_crashed', callback);

/** Every event of one "ai:" name, whatever its conversation. */
export const onAiEvent = <K extends keyof AiEventPayloads>(
  event: K,
  callback: (payload: AiEventPayloads[K]) => void,
) => onPayload(event, callback);
