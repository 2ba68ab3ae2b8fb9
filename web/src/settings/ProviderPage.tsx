// The "AI Provider" page: one card per model service, where the user enables it, enters a key,
// overrides the base address, saves and tests the connection.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  providersGetConfig,
  providersSaveConfig,
  providersTestConnection,
  type ProviderView,
} from '../bridge';

export const SAVED_MARK_MS = 2500;

const NO_AUTOFILL = { autoCapitalize: 'off', autoCorrect: 'off', autoComplete: 'off', spellCheck: false } as const;
const SAMPLE_KEY = 'sk-xxxxxxxxxxxxxxxx';

const SOURCE_BADGES: Record<string, string> = { env: 'shell env', dotenv: '.env 文件', config: '已配置' };

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

/** The variable that holds a provider's key in the environment and in `.env`. */
export function keyVariable(id: string): string {
  return `${id.toUpperCase()}_API_KEY`;
}

function ProviderCard({ view, onSaved }: { view: ProviderView; onSaved(): void }) {
  const [enabled, setEnabled] = useState(view.enabled);
  const [keyInput, setKeyInput] = useState('');
  const [showKey, setShowKey] = useState(false);
  const [baseUrl, setBaseUrl] = useState(view.base_url);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<{ ok: boolean; message: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // A reloaded view with other stored values resets the inputs that show them. This is done while
  // rendering, not in an effect: an effect runs after the card is shown and would undo a click
  // that came first.
  const [stored, setStored] = useState({ enabled: view.enabled, baseUrl: view.base_url });
  if (stored.enabled !== view.enabled || stored.baseUrl !== view.base_url) {
    if (stored.enabled !== view.enabled) setEnabled(view.enabled);
    if (stored.baseUrl !== view.base_url) setBaseUrl(view.base_url);
    setStored({ enabled: view.enabled, baseUrl: view.base_url });
  }
  useEffect(() => () => {
    if (savedTimer.current !== null) clearTimeout(savedTimer.current);
  }, []);

  const changed = enabled !== view.enabled || keyInput !== '' || baseUrl !== view.base_url;

  const save = async () => {
    setSaving(true);
    setSaveError(null);
    try {
      await providersSaveConfig({ id: view.id, enabled, api_key: keyInput, base_url: baseUrl });
    } catch (err) {
      // Said on the card: a save that silently did nothing would look like a saved key.
      console.error('providers_save_config 失败', err);
      setSaveError(errorText(err));
      setSaving(false);
      return;
    }
    setSaving(false);
    setKeyInput('');
    setSaved(true);
    if (savedTimer.current !== null) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => {
      savedTimer.current = null;
      setSaved(false);
    }, SAVED_MARK_MS);
    onSaved();
  };

  const test = async () => {
    setTestResult(null);
    setTesting(true);
    try {
      const result = await providersTestConnection(view.id);
      setTestResult({ ok: result.ok, message: result.message });
    } catch (err) {
      setTestResult({ ok: false, message: errorText(err) });
    } finally {
      setTesting(false);
    }
  };

  let status = null;
  if (saved) {
    status = (
      <span className="provider-status ok" aria-label="保存成功">
        ✓ 已保存
      </span>
    );
  } else if (saveError !== null) {
    status = (
      <span className="provider-status error" role="alert">
        ✗ {saveError}
      </span>
    );
  } else if (testResult) {
    status = (
      <span className={`provider-status ${testResult.ok ? 'ok' : 'error'}`}>
        {testResult.ok ? '✓' : '✗'} {testResult.message}
      </span>
    );
  }

  const badge = SOURCE_BADGES[view.key_source];
  const overridden = view.key_source === 'env' || view.key_source === 'dotenv';
  return (
    <div className="provider-card" data-provider={view.id}>
      <div className="provider-head">
        <label className="settings-check">
          <input type="checkbox" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} />
          {view.display_name}
        </label>
        {badge ? <span className="provider-badge">{badge}</span> : null}
      </div>

      <div className="provider-caption">
        API Key
        {view.api_key_masked !== '' ? `（已配置：${view.api_key_masked}，留空保留原值）` : null}
      </div>
      <div className="provider-field">
        <input
          className="settings-text"
          type={showKey ? 'text' : 'password'}
          value={keyInput}
          placeholder={view.api_key_masked !== '' ? view.api_key_masked : SAMPLE_KEY}
          aria-label={`${view.display_name} API Key`}
          onChange={(e) => setKeyInput(e.target.value)}
          {...NO_AUTOFILL}
        />
        <button
          type="button"
          className="btn"
          aria-label={showKey ? '隐藏 API Key' : '显示 API Key'}
          onClick={() => setShowKey((v) => !v)}
        >
          {showKey ? '隐藏' : '显示'}
        </button>
      </div>
      {overridden ? (
        <p className="provider-override">
          {view.key_source === 'env'
            ? `当前生效的 key 来自 shell 环境变量 ${keyVariable(view.id)}，会覆盖这里保存的 key。`
            : `当前生效的 key 来自 ~/.vorn/.env 中的 ${keyVariable(view.id)}，会覆盖这里保存的 key。`}
        </p>
      ) : null}

      <div className="provider-caption">
        Base URL（默认：<code>{view.default_base_url}</code>）
      </div>
      <input
        className="settings-text"
        type="text"
        value={baseUrl}
        placeholder={view.default_base_url}
        aria-label={`${view.display_name} Base URL`}
        onChange={(e) => setBaseUrl(e.target.value)}
        {...NO_AUTOFILL}
      />

      <div className="provider-actions">
        <button type="button" className="btn primary" disabled={!changed || saving} onClick={() => void save()}>
          {saving ? '保存中…' : changed ? '保存' : '已是最新'}
        </button>
        <button
          type="button"
          className="btn"
          disabled={testing || (view.key_source === 'none' && keyInput === '')}
          onClick={() => void test()}
        >
          {testing ? '测试中…' : '测试连接'}
        </button>
        {status}
      </div>
    </div>
  );
}

export function ProviderPage() {
  const [views, setViews] = useState<ProviderView[] | null>(null);
  const alive = useRef(true);

  const load = useCallback(() => {
    providersGetConfig().then(
      (list) => {
        if (alive.current) setViews(list);
      },
      (err) => console.error('providers_get_config 失败', err),
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  if (views === null) return <div className="settings-note">加载中…</div>;
  if (views.length === 0) return <div className="settings-note">无可用 provider</div>;
  return (
    <div className="provider-page">
      {views.map((view) => (
        <ProviderCard key={view.id} view={view} onSaved={load} />
      ))}
    </div>
  );
}
