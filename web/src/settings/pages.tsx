// The four settings pages of the window itself: appearance, terminal, privacy and browser.
import type { ReactNode } from 'react';
import type { ActivityBarPosition, CursorStyle, PanelSide, ThemeMode } from '../bridge';
import { TERMINAL_THEMES } from '../terminal/themes';
import { isLinuxPage, keyHint } from '../frame/keys';
import { DEFAULT_TERMINAL_FONT } from './defaults';
import { useSettingsStore } from './settingsStore';

export const FONT_PRESETS: { value: string; label: string }[] = [
  { value: DEFAULT_TERMINAL_FONT, label: 'Menlo（默认）' },
  { value: "'JetBrains Mono', Menlo, monospace", label: 'JetBrains Mono' },
  { value: "'Fira Code', Menlo, monospace", label: 'Fira Code' },
  { value: "'Source Code Pro', Menlo, monospace", label: 'Source Code Pro' },
  { value: "'SF Mono', Menlo, monospace", label: 'SF Mono' },
  { value: "'Cascadia Code', Menlo, monospace", label: 'Cascadia Code' },
  { value: "'IBM Plex Mono', Menlo, monospace", label: 'IBM Plex Mono' },
  { value: 'Monaco, monospace', label: 'Monaco' },
  { value: 'Consolas, monospace', label: 'Consolas' },
  { value: 'Courier, monospace', label: 'Courier' },
];
const CUSTOM_FONT = '── 自定义（在下方编辑）──';

export const BROWSER_TAB_MB = 150;
export const MAX_ACTIVE_RANGE = { min: 1, max: 10, fallback: 3 };
export const SUSPEND_MINUTES_RANGE = { min: 1, max: 60, fallback: 5 };

/** A number field's text as a whole number inside its range. */
export function clampField(text: string, range: { min: number; max: number; fallback: number }): number {
  const value = text.trim() === '' ? 0 : Number(text);
  if (Number.isNaN(value)) return range.fallback;
  if (value < range.min) return range.min;
  if (value > range.max) return range.max;
  return Math.floor(value);
}

const NO_AUTOFILL = { autoCapitalize: 'off', autoCorrect: 'off', autoComplete: 'off', spellCheck: false } as const;
const NBSP = '\u00a0';

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

function Radios<T extends string>(props: {
  group: string;
  labelPrefix: string;
  value: T;
  options: [T, string][];
  onChange(value: T): void;
}) {
  return (
    <div role="radiogroup" aria-label={props.group} className="settings-radios">
      {props.options.map(([value, text]) => (
        <button
          key={value}
          type="button"
          role="radio"
          aria-checked={props.value === value}
          aria-label={`${props.labelPrefix}${text}`}
          className={`settings-radio${props.value === value ? ' selected' : ''}`}
          onClick={() => props.onChange(value)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

function Check(props: { label: string; checked: boolean; onChange(checked: boolean): void }) {
  return (
    <label className="settings-check">
      <input type="checkbox" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
      {props.label}
    </label>
  );
}

const SIDES: [PanelSide, string][] = [
  ['left', '左侧'],
  ['right', '右侧'],
];

export function AppearancePage() {
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.update);
  const ui = settings.ui;
  return (
    <div>
      <Section title="布局">
        <div className="settings-label">ActivityBar 位置</div>
        <Radios<ActivityBarPosition>
          group="ActivityBar 位置"
          labelPrefix="ActivityBar "
          value={ui.activity_bar_position}
          options={[
            ['right', '右侧'],
            ['left', '左侧'],
            ['top', '顶部'],
            ['bottom', '底部'],
          ]}
          onChange={(v) => update({ ui: { activity_bar_position: v } })}
        />
        <p className="settings-note">切换立即生效；面板内的图标会根据位置自动切方向</p>
      </Section>
      <Section title="主题模式">
        <div className="settings-label">选择 vorn 整体配色（终端 xterm 会自动切配对的深 / 浅版）</div>
        <Radios<ThemeMode>
          group="主题模式"
          labelPrefix="主题模式 "
          value={ui.theme_mode}
          options={[
            ['auto', '跟随系统'],
            ['dark', '深色'],
            ['light', '浅色'],
          ]}
          onChange={(v) => update({ ui: { theme_mode: v } })}
        />
        <p className="settings-note">切换立即生效；快捷键 {keyHint('⌘⇧L')} 在深色 / 浅色之间快速切</p>
      </Section>
      <Section title="侧栏布局">
        <div className="settings-label">AI 侧栏位置</div>
        <Radios<PanelSide>
          group="AI 侧栏位置"
          labelPrefix="AI 侧栏位置 "
          value={ui.ai_sidebar_position}
          options={SIDES}
          onChange={(v) => update({ ui: { ai_sidebar_position: v } })}
        />
        <div className="settings-label">文件树位置</div>
        <Radios<PanelSide>
          group="文件树位置"
          labelPrefix="文件树位置 "
          value={ui.file_tree_position}
          options={SIDES}
          onChange={(v) => update({ ui: { file_tree_position: v } })}
        />
        <p className="settings-note">切换立即生效；跟 ActivityBar 同侧时 ActivityBar 永远在最外侧</p>
      </Section>
      <Section title="通知">
        <Check
          label="系统通知声音"
          checked={settings.notifications.sound}
          onChange={(sound) => update({ notifications: { sound } })}
        />
        <p className="settings-note">AI 等审批 / 完成 / 出错时弹系统通知；关掉只静默推送</p>
      </Section>
      <Section title="通用">
        <Check label="退出时确认" checked={ui.confirm_quit} onChange={(v) => update({ ui: { confirm_quit: v } })} />
        <p className="settings-note">
          {isLinuxPage() ? '关闭应用前弹"确认退出"对话框；关掉后红叉直接退出' : '关闭应用前弹"确认退出"对话框；关掉后红叉 / Cmd+Q 直接退出'}
        </p>
      </Section>
    </div>
  );
}

export function TerminalPage() {
  const settings = useSettingsStore((s) => s.settings);
  const update = useSettingsStore((s) => s.update);
  const t = settings.terminal;
  const preset = FONT_PRESETS.find((p) => p.value === t.font_family);
  const cursors: [CursorStyle, string][] = [
    ['block', '■ 方块'],
    ['underline', '_ 下划线'],
    ['bar', '| 竖线'],
  ];
  return (
    <div>
      <Section title="字体">
        <div className="settings-label">
          字体族 <span className="settings-hint">下拉选预设 · 或手输 CSS 字体栈</span>
        </div>
        <select
          aria-label="字体族"
          value={preset ? preset.value : CUSTOM_FONT}
          onChange={(e) => update({ terminal: { font_family: e.target.value } })}
        >
          {FONT_PRESETS.map((p) => (
            <option key={p.value} value={p.value}>
              {p.label}
            </option>
          ))}
          <option value={CUSTOM_FONT} disabled>
            {CUSTOM_FONT}
          </option>
        </select>
        <input
          type="text"
          aria-label="CSS 字体栈"
          className="settings-text"
          style={{ fontFamily: t.font_family }}
          value={t.font_family}
          placeholder="CSS 字体栈，如 'Fira Code', monospace"
          onChange={(e) => update({ terminal: { font_family: e.target.value } })}
          {...NO_AUTOFILL}
        />
        <p className="settings-note">输入框按当前字体渲染——若字符不变美就是字体未装到系统；输错会静默回退 monospace</p>
        <label className="settings-label">
          字号 <span>{t.font_size} px</span>
          <input
            type="range"
            aria-label="字号"
            min={9}
            max={24}
            step={1}
            value={t.font_size}
            onChange={(e) => update({ terminal: { font_size: Number(e.target.value) } })}
          />
        </label>
        <label className="settings-label">
          行高 <span>{t.line_height.toFixed(2)}</span>
          <input
            type="range"
            aria-label="行高"
            min={1}
            max={2}
            step={0.05}
            value={t.line_height}
            onChange={(e) => update({ terminal: { line_height: Number(e.target.value) } })}
          />
        </label>
      </Section>
      <Section title="光标">
        <div className="settings-radios">
          {cursors.map(([value, text]) => (
            <button
              key={value}
              type="button"
              aria-pressed={t.cursor_style === value}
              className={`settings-radio${t.cursor_style === value ? ' selected' : ''}`}
              onClick={() => update({ terminal: { cursor_style: value } })}
            >
              {text}
            </button>
          ))}
        </div>
      </Section>
      <Section title="主题">
        <div role="radiogroup" aria-label="终端主题" className="settings-swatches">
          {TERMINAL_THEMES.map((theme) => (
            <button
              key={theme.id}
              type="button"
              role="radio"
              aria-checked={t.theme === theme.id}
              aria-label={`主题 ${theme.display_name}`}
              className={`settings-swatch${t.theme === theme.id ? ' selected' : ''}`}
              onClick={() => update({ terminal: { theme: theme.id } })}
            >
              <span className="swatch-grid">
                {theme.preview.map((colour, i) => (
                  <span key={i} style={{ background: colour }} />
                ))}
              </span>
              <span>{theme.display_name}</span>
            </button>
          ))}
        </div>
        <p className="settings-note">切换立即生效；颜色来自 Dracula / Solarized / One Dark 社区原版</p>
      </Section>
      <Section title="Shell">
        <label className="settings-label">
          默认 shell 路径（留空 = 跟随系统 $SHELL）
          <input
            type="text"
            className="settings-text"
            value={settings.shell.default_shell}
            placeholder="例如：/bin/zsh、/opt/homebrew/bin/fish"
            onChange={(e) => update({ shell: { default_shell: e.target.value } })}
            {...NO_AUTOFILL}
          />
        </label>
        <p className="settings-note">修改后下次新开的标签生效；已有标签不受影响</p>
      </Section>
    </div>
  );
}

export function PrivacyPage() {
  const optIn = useSettingsStore((s) => s.settings.privacy.analytics_opt_in);
  const update = useSettingsStore((s) => s.update);
  return (
    <div>
      <Check
        label="参与匿名使用统计（推荐）"
        checked={optIn}
        onChange={(v) => update({ privacy: { analytics_opt_in: v } })}
      />
      <div className="settings-box">
        <p>
          vorn 仅上报启动 / 功能使用次数 / 错误信息，<strong>不会</strong>收集你的命令、文件、对话内容。
        </p>
        <p>帮助开发者了解哪些功能值得改进。可随时关闭。</p>
        <p>使用统计数据由 vorn 的使用统计服务接收和处理。</p>
      </div>
    </div>
  );
}

export function BrowserPage() {
  const browser = useSettingsStore((s) => s.settings.browser);
  const update = useSettingsStore((s) => s.update);
  return (
    <div>
      <Section title="资源预算">
        <p>
          内嵌浏览器每个 active tab 约占用 {BROWSER_TAB_MB}
          {NBSP}MB 内存。 收起浏览器面板会一次性 destroy 全部 webview，恢复到 0 内存占用。
        </p>
      </Section>
      <Section title="活跃上限">
        <label className="settings-label">
          同时 active 上限（个） <span>{browser.max_active_tabs}</span>
          <input
            type="number"
            aria-label="同时 active 上限（个）"
            min={MAX_ACTIVE_RANGE.min}
            max={MAX_ACTIVE_RANGE.max}
            step={1}
            value={browser.max_active_tabs}
            onChange={(e) => update({ browser: { max_active_tabs: clampField(e.target.value, MAX_ACTIVE_RANGE) } })}
          />
        </label>
        <p className="settings-hint">
          范围 {MAX_ACTIVE_RANGE.min}-{MAX_ACTIVE_RANGE.max}；超过此数 → 最旧的非 pinned tab 自动 suspend 释放内存
        </p>
      </Section>
      <Section title="失焦自动 suspend">
        <label className="settings-label">
          失焦超时（分钟） <span>{browser.suspend_timer_minutes}</span>
          <input
            type="number"
            aria-label="失焦超时（分钟）"
            min={SUSPEND_MINUTES_RANGE.min}
            max={SUSPEND_MINUTES_RANGE.max}
            step={1}
            value={browser.suspend_timer_minutes}
            onChange={(e) =>
              update({ browser: { suspend_timer_minutes: clampField(e.target.value, SUSPEND_MINUTES_RANGE) } })
            }
          />
        </label>
        <p className="settings-hint">
          范围 {SUSPEND_MINUTES_RANGE.min}-{SUSPEND_MINUTES_RANGE.max} 分钟；非 active 且非 pinned 的 tab
          离上次切到前台超过该时间 → 自动 suspend
        </p>
      </Section>
      <div className="settings-box">
        <p>
          当前内存预算 ≈{' '}
          <span className="settings-accent">
            +{browser.max_active_tabs * BROWSER_TAB_MB}
            {NBSP}MB
          </span>
        </p>
        <p>增加 active 上限会显著增加内存占用；建议保持 3-5。 内存吃紧时收起浏览器面板（地址栏右侧收起按钮）一次性释放全部。</p>
      </div>
    </div>
  );
}
