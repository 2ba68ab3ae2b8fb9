// The page's only door to the back end: panels import from here and never reach the transport.
export * from './commands';
export * from './events';
export * from './types';
export { encodeBase64, decodeBase64, base64DecodedLength } from './base64';
export { payloadBytes, payloadByteLength, holdPayloadBytes } from './frames';
export { trackUsageEvent, type UsageEventName } from './usage';
export { useModalGuard } from './modalGuard';
export { useSubscription } from './useSubscription';
export { applyTheme } from './theme';
export { bindSettingsSource, type SettingsSource } from './settingsSource';
export { bindConversationSource, type ConversationSource } from './inspection';
export { onPageStart } from './startup';
export {
  notificationIsPermissionGranted,
  notificationRequestPermission,
  notificationNotify,
  type SystemNotification,
} from './shellOps';
export type { BackendEvent, Unlisten } from './transport';
