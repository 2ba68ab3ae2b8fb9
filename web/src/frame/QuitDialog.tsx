// The question asked when the window is closed while quitting needs confirmation.
import { useState } from 'react';
import { appQuitConfirmed, onConfirmQuitRequested, useSubscription } from '../bridge';
import { useSettingsStore } from '../settings/settingsStore';
import { Modal } from './Modal';
import { panelSlots } from './slots';

// A settings save that does not answer must not keep the program from ending.
export const QUIT_SAVE_WAIT_MS = 2000;

export const REQUEST_CLOSE_EDITOR_TAB = 'vorn:request-close-editor-tab';

export async function quitAfterSaving(): Promise<void> {
  const flushed = useSettingsStore.getState().flushPendingSave();
  await Promise.race([flushed, new Promise((resolve) => setTimeout(resolve, QUIT_SAVE_WAIT_MS))]);
  await appQuitConfirmed();
}

export function QuitDialog() {
  const [open, setOpen] = useState(false);
  useSubscription(
    onConfirmQuitRequested,
    () => {
      if (panelSlots.editorState?.hasActiveFile()) {
        window.dispatchEvent(new Event(REQUEST_CLOSE_EDITOR_TAB));
        return;
      }
      setOpen(true);
    },
    [],
  );
  return (
    <Modal open={open} onClose={() => setOpen(false)} label="确认退出 vorn" width={420} onTop>
      <h2>确认退出 vorn？</h2>
      <p>所有终端会话和未保存的文件编辑将会丢失。</p>
      <div className="dialog-buttons">
        <button type="button" className="btn" autoFocus onClick={() => setOpen(false)}>
          取消
        </button>
        <button
          type="button"
          className="btn danger"
          onClick={() => {
            setOpen(false);
            quitAfterSaving().catch((err) => console.error('app_quit_confirmed 失败', err));
          }}
        >
          退出
        </button>
      </div>
    </Modal>
  );
}
