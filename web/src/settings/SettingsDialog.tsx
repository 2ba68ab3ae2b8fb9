// The settings dialog: a modal with a page list on the left and the chosen page on the right.
// Every control acts at once; the store saves 300 ms after the last change.
import type { ComponentType } from 'react';
import { useEffect, useState } from 'react';
import { ProviderPage } from './ProviderPage';
import { SafetyPage } from './SafetyPage';
import { Modal } from '../frame/Modal';
import { AppearancePage, BrowserPage, PrivacyPage, TerminalPage } from './pages';
import { useSettingsStore } from './settingsStore';

export type SettingsPageId = 'appearance' | 'terminal' | 'providers' | 'safety' | 'privacy' | 'browser';


const PAGES: { id: SettingsPageId; label: string; component: ComponentType }[] = [
  { id: 'appearance', label: '外观', component: AppearancePage },
  { id: 'terminal', label: '终端', component: TerminalPage },
  { id: 'providers', label: 'AI Provider', component: ProviderPage },
  { id: 'safety', label: 'Safety', component: SafetyPage },
  { id: 'privacy', label: '隐私', component: PrivacyPage },
  { id: 'browser', label: '浏览器', component: BrowserPage },
];

// The page chosen last is shown again at the next opening within one run.
let lastPage: SettingsPageId = 'terminal';

export function resetSettingsDialogPage(): void {
  lastPage = 'terminal';
}

export function SettingsDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const [page, setPage] = useState<SettingsPageId>(lastPage);
  const loaded = useSettingsStore((s) => s.loaded);

  useEffect(() => {
    if (open && !loaded) void useSettingsStore.getState().init();
  }, [open, loaded]);

  const choose = (id: SettingsPageId) => {
    lastPage = id;
    setPage(id);
  };
  const current = PAGES.find((p) => p.id === page)!;
  const Page = current.component;

  return (
    <Modal
      open={open}
      onClose={onClose}
      label="设置"
      description="修改后立即生效，关闭面板时自动保存"
      width={720}
      className="settings-dialog"
      style={{ height: 600, maxWidth: '95vw', maxHeight: '90vh' }}
    >
      <header className="settings-header">
        <h2>设置</h2>
        <button type="button" className="settings-close" aria-label="关闭" onClick={onClose}>
          ×
        </button>
      </header>
      <div className="settings-body">
        <nav className="settings-nav" aria-label="设置分类">
          {PAGES.map((p) => (
            <button
              key={p.id}
              type="button"
              className={`settings-nav-item${p.id === page ? ' active' : ''}`}
              aria-current={p.id === page ? 'page' : undefined}
              onClick={() => choose(p.id)}
            >
              {p.label}
            </button>
          ))}
        </nav>
        <div className="settings-page">{Page ? <Page /> : null}</div>
      </div>
    </Modal>
  );
}
