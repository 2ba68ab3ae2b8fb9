// The frame's share of the page start-up: system notifications for tab statuses.
import { onPageStart } from '../bridge';
import { setNotificationSender } from './notificationStatusStore';
import { ensureNotificationPermission, sendSystemNotification } from './systemNotifications';

onPageStart(() => {
  setNotificationSender(sendSystemNotification);
  void ensureNotificationPermission();
});
