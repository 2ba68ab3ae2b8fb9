// Operating-system notifications for the agent's and the terminals' reports.
import {
  notificationIsPermissionGranted,
  notificationNotify,
  notificationRequestPermission,
  type NotificationLevel,
  type NotificationPayload,
} from '../bridge';
import { useSettingsStore } from '../settings/settingsStore';

const TEXTS: Record<NotificationLevel, { title: string; body: string }> = {
  running: { title: '运行中', body: 'AI 正在处理' },
  waiting: { title: '等待审批', body: 'AI 等待你的审批' },
  done: { title: '完成', body: 'AI 完成' },
  error: { title: '出错', body: 'AI 出错' },
};

let permission: Promise<boolean> | null = null;

async function decidePermission(): Promise<boolean> {
  try {
    const pagePermission = typeof Notification !== 'undefined' ? Notification.permission : 'default';
    if (pagePermission === 'granted') return true;
    if (pagePermission === 'denied') return false;
    if (await notificationIsPermissionGranted()) return true;
    return (await notificationRequestPermission()) === 'granted';
  } catch {
    return false;
  }
}

/** Asks once per page; later calls share the first answer. */
export function ensureNotificationPermission(): Promise<boolean> {
  if (!permission) permission = decidePermission();
  return permission;
}

export function sendSystemNotification(notification: NotificationPayload): void {
  if (!permission) return;
  void permission.then(async (granted) => {
    if (!granted) return;
    const text = TEXTS[notification.level];
    try {
      await notificationNotify({
        title: `vorn — ${text.title}`,
        body: notification.message ? notification.message : text.body,
        silent: !useSettingsStore.getState().settings.notifications.sound,
      });
    } catch {
      // Nothing to show when the notification service is missing.
    }
  });
}

/** For tests: forget the permission decision. */
export function resetNotificationPermission(): void {
  permission = null;
}
