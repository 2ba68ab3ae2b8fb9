// Operations of the shell itself (notifications, usage analytics) that the page may call through
// the same channel as the commands.
import { invoke } from './invoke';

export const notificationIsPermissionGranted = () =>
  invoke<boolean>('plugin:notification|is_permission_granted');

export const notificationRequestPermission = () =>
  invoke<string>('plugin:notification|request_permission');

export interface SystemNotification {
  title: string;
  body: string;
  silent?: boolean;
}

export async function notificationNotify(notification: SystemNotification): Promise<void> {
  await invoke('plugin:notification|notify', { ...notification });
}

export async function analyticsTrack(
  name: string,
  props?: Record<string, unknown>,
): Promise<void> {
  await invoke('plugin:analytics|track', props === undefined ? { name } : { name, props });
}
