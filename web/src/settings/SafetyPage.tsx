// The "Safety" page: the whitelist of command patterns the agent may run without asking, and a
// live test of a command against it.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { safetyTestMatch, safetyValidatePattern } from '../bridge';
import { useSettingsStore } from './settingsStore';

const NO_AUTOFILL = { autoCapitalize: 'off', autoCorrect: 'off', autoComplete: 'off', spellCheck: false } as const;

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

function PatternEditor({ onClose }: { onClose(): void }) {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  // Enter and the blur that follows it must not commit twice; "取消" must not commit at all.
  const settled = useRef(false);

  const commit = async () => {
    if (settled.current) return;
    const pattern = text.trim();
    const whitelist = useSettingsStore.getState().settings.safety.whitelist;
    if (pattern === '' || whitelist.includes(pattern)) {
      settled.current = true;
      onClose();
      return;
    }
    settled.current = true;
    try {
      await safetyValidatePattern(pattern);
    } catch (err) {
      settled.current = false;
      setError(errorText(err));
      return;
    }
    const now = useSettingsStore.getState().settings.safety.whitelist;
    if (!now.includes(pattern)) useSettingsStore.getState().update({ safety: { whitelist: [...now, pattern] } });
    onClose();
  };

  const cancel = () => {
    settled.current = true;
    onClose();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void commit();
    } else if (e.key === 'Escape') {
      // Escape closes the editor, not the whole settings dialog (the field is marked for the dialog).
      e.preventDefault();
      cancel();
    }
  };

  return (
    <div>
      <div className="safety-editor">
        <input
          className={`settings-text${error !== null ? ' invalid' : ''}`}
          autoFocus
          value={text}
          placeholder="例如：git status *"
          aria-label="新白名单模式"
          aria-invalid={error !== null}
          data-own-escape=""
          onChange={(e) => {
            setText(e.target.value);
            setError(null);
          }}
          onKeyDown={onKeyDown}
          onBlur={() => void commit()}
          {...NO_AUTOFILL}
        />
        <button
          type="button"
          className="btn"
          // Pressing the button would blur the field first, which commits.
          onMouseDown={(e) => e.preventDefault()}
          onClick={cancel}
        >
          取消
        </button>
      </div>
      {error !== null ? (
        <div className="safety-error" aria-label="模式语法错误">
          {error}
        </div>
      ) : null}
    </div>
  );
}

type TestResult = { hit: string } | 'miss' | null;

function MatchTester({ whitelist }: { whitelist: string[] }) {
  const [text, setText] = useState('');
  const [result, setResult] = useState<TestResult>(null);
  const latest = useRef(0);

  useEffect(() => {
    const ask = ++latest.current;
    const cmd = text.trim();
    if (cmd === '') {
      setResult(null);
      return;
    }
    safetyTestMatch(cmd, whitelist).then(
      (hit) => {
        if (ask === latest.current) setResult(hit === null ? 'miss' : { hit });
      },
      () => {
        if (ask === latest.current) setResult('miss');
      },
    );
  }, [text, whitelist]);

  return (
    <>
      <input
        className="settings-text"
        value={text}
        placeholder="试试看：git status -sb"
        aria-label="命中测试输入"
        onChange={(e) => setText(e.target.value)}
        {...NO_AUTOFILL}
      />
      {result !== null ? (
        <div
          className={`safety-result ${result === 'miss' ? 'miss' : 'hit'}`}
          aria-label="命中测试结果"
          role="status"
        >
          {result === 'miss' ? '✗ 不命中（会走 HIGH 弹窗）' : `✓ 命中：${result.hit}`}
        </div>
      ) : null}
    </>
  );
}

export function SafetyPage() {
  const safety = useSettingsStore((s) => s.settings.safety);
  const [adding, setAdding] = useState(false);
  const whitelist = safety.whitelist;

  const remove = (pattern: string) =>
    useSettingsStore.getState().update({ safety: { whitelist: whitelist.filter((p) => p !== pattern) } });

  return (
    <div className="safety-page">
      <p className="safety-intro">
        命中白名单的 <code>run_command</code>{' '}
        会自动批准（不弹窗）。但 DESTRUCTIVE 级命令（如 sudo / git push --force）仍会强制弹窗，白名单不能覆盖。
      </p>
      {whitelist.length === 0 && !adding ? <p className="safety-empty">（暂无条目；点下方按钮添加）</p> : null}
      {whitelist.length > 0 ? (
        <ul className="safety-list" aria-label="白名单条目列表">
          {whitelist.map((pattern, i) => (
            <li key={`${i}:${pattern}`} className="safety-row">
              <code>{pattern}</code>
              <button
                type="button"
                className="safety-remove"
                aria-label={`删除模式 ${pattern}`}
                onClick={() => remove(pattern)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {adding ? (
        <PatternEditor onClose={() => setAdding(false)} />
      ) : (
        <button type="button" className="btn" onClick={() => setAdding(true)}>
          + 添加模式
        </button>
      )}
      <label className="settings-check safety-flag">
        <input
          type="checkbox"
          aria-label="自动批准时在工具气泡上显示徽章"
          checked={safety.show_low_auto_approved}
          onChange={(e) => useSettingsStore.getState().update({ safety: { show_low_auto_approved: e.target.checked } })}
        />
        自动批准时在工具气泡上显示徽章
      </label>
      <section className="settings-section">
        <h3>命中测试</h3>
        <MatchTester whitelist={whitelist} />
      </section>
    </div>
  );
}
