import * as commands from './commands';
import { installFakeBackend } from './testing';
import type { ScopeDto } from './types';

const scope: ScopeDto = { kind: 'project', uuid: 'u-1', root_path: '/p' };
const snapshot = { schema_version: 1, saved_at_ms: 5, tabs: [], active_tab_id: null };
const settings = { ui: { theme_mode: 'light' } } as never;
const chat = { conversation_id: 'c', provider_id: 'p', model: 'm', messages: [] };
const payload = { id: 'openai', enabled: true, api_key: 'k', base_url: '' };

// Every command the page uses, with the exact argument object it must put on the wire.
const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['sessionOpen', () => commands.sessionOpen({ cols: 80, rows: 24 }), 'session_open', { cfg: { cols: 80, rows: 24 } }],
  ['sessionWrite', () => commands.sessionWrite('s', 'aGk='), 'session_write', { id: 's', bytesBase64: 'aGk=' }],
  ['sessionAck', () => commands.sessionAck('s', 4096), 'session_ack', { id: 's', bytes: 4096 }],
  ['sessionResize', () => commands.sessionResize('s', 100, 30), 'session_resize', { id: 's', cols: 100, rows: 30 }],
  ['sessionClose', () => commands.sessionClose('s'), 'session_close', { id: 's' }],
  ['sessionCurrentCwd', () => commands.sessionCurrentCwd('s'), 'session_current_cwd', { id: 's' }],
  ['sessionHasRunningCommand', () => commands.sessionHasRunningCommand('s'), 'session_has_running_command', { id: 's' }],
  ['tabGetMetadata', () => commands.tabGetMetadata('s'), 'tab_get_metadata', { id: 's' }],
  ['sessionSnapshotLoad', () => commands.sessionSnapshotLoad(), 'session_snapshot_load', {}],
  ['sessionSnapshotSave', () => commands.sessionSnapshotSave(snapshot), 'session_snapshot_save', { snapshot }],
  ['sessionSnapshotClear', () => commands.sessionSnapshotClear(), 'session_snapshot_clear', {}],
  ['appQuitConfirmed', () => commands.appQuitConfirmed(), 'app_quit_confirmed', {}],
  ['settingsGet', () => commands.settingsGet(), 'settings_get', {}],
  ['settingsUpdate', () => commands.settingsUpdate(settings), 'settings_update', { settings }],
  ['updateCheck', () => commands.updateCheck(), 'update_check', {}],
  ['shellOpen', () => commands.shellOpen('https://x.test'), 'shell_open', { url: 'https://x.test' }],
  ['listProviders', () => commands.listProviders(), 'list_providers', {}],
  ['providersGetConfig', () => commands.providersGetConfig(), 'providers_get_config', {}],
  ['providersSaveConfig', () => commands.providersSaveConfig(payload), 'providers_save_config', { payload }],
  ['providersTestConnection', () => commands.providersTestConnection('openai'), 'providers_test_connection', { id: 'openai' }],
  ['aiChatSend', () => commands.aiChatSend(chat), 'ai_chat_send', { args: chat }],
  ['aiChatResume', () => commands.aiChatResume('c', scope), 'ai_chat_resume', { cid: 'c', scope }],
  ['aiChatCancel', () => commands.aiChatCancel(), 'ai_chat_cancel', {}],
  ['aiToolApprove', () => commands.aiToolApprove('call'), 'ai_tool_approve', { callId: 'call' }],
  ['aiToolReject', () => commands.aiToolReject('call'), 'ai_tool_reject', { callId: 'call' }],
  ['safetyValidatePattern', () => commands.safetyValidatePattern('git *'), 'safety_validate_pattern', { pattern: 'git *' }],
  ['safetyTestMatch', () => commands.safetyTestMatch('ls', ['ls*']), 'safety_test_match', { cmd: 'ls', patterns: ['ls*'] }],
  ['scopeResolve', () => commands.scopeResolve('/w'), 'scope_resolve', { cwd: '/w' }],
  ['projectInit', () => commands.projectInit('/w', 'w'), 'project_init', { cwd: '/w', name: 'w' }],
  ['markIgnored', () => commands.markIgnored('/w'), 'mark_ignored', { cwd: '/w' }],
  ['convList', () => commands.convList(scope), 'conv_list', { scope }],
  ['convCreate', () => commands.convCreate(scope, 't'), 'conv_create', { scope, title: 't' }],
  ['convDelete', () => commands.convDelete(scope, 'c'), 'conv_delete', { scope, cid: 'c' }],
  ['convRename', () => commands.convRename(scope, 'c', 't'), 'conv_rename', { scope, cid: 'c', title: 't' }],
  ['convSetModel', () => commands.convSetModel(scope, 'c', 'p', 'm'), 'conv_set_model', { scope, cid: 'c', providerId: 'p', modelId: 'm' }],
  ['convGetMessages', () => commands.convGetMessages(scope, 'c'), 'conv_get_messages', { scope, cid: 'c' }],
  ['fsTree', () => commands.fsTree('/w', 2), 'fs_tree', { path: '/w', maxDepth: 2 }],
  ['fsReadText', () => commands.fsReadText('/w/a', 100), 'fs_read_text', { path: '/w/a', maxBytes: 100 }],
  ['fsReadPreview', () => commands.fsReadPreview('/w/a'), 'fs_read_preview', { path: '/w/a' }],
  ['fileWrite', () => commands.fileWrite('/w/a', 'x'), 'file_write', { path: '/w/a', content: 'x' }],
  ['browserOpenTab', () => commands.browserOpenTab('about:blank', 1, 2, 3, 4), 'browser_open_tab', { url: 'about:blank', x: 1, y: 2, w: 3, h: 4 }],
  ['browserCloseTab', () => commands.browserCloseTab('b'), 'browser_close_tab', { tabId: 'b' }],
  ['browserNavigate', () => commands.browserNavigate('b', 'u'), 'browser_navigate', { tabId: 'b', url: 'u' }],
  ['browserSetActive', () => commands.browserSetActive('b'), 'browser_set_active', { tabId: 'b' }],
  ['browserSetBounds', () => commands.browserSetBounds('b', 1, 2, 3, 4), 'browser_set_bounds', { tabId: 'b', x: 1, y: 2, w: 3, h: 4 }],
  ['browserSuspendTab', () => commands.browserSuspendTab('b'), 'browser_suspend_tab', { tabId: 'b' }],
  ['browserSetScrollY', () => commands.browserSetScrollY('b', 12.5), 'browser_set_scroll_y', { tabId: 'b', y: 12.5 }],
  ['browserPanelCloseAll', () => commands.browserPanelCloseAll(), 'browser_panel_close_all', {}],
  ['browserHideAllActive', () => commands.browserHideAllActive(), 'browser_hide_all_active', {}],
  ['browserShowAllActive', () => commands.browserShowAllActive(), 'browser_show_all_active', {}],
];

describe('command wrappers', () => {
  test('the table covers every exported wrapper', () => {
    // A wrapper added without a row here would go unchecked.
    expect(cases.map(([name]) => name).sort()).toEqual(Object.keys(commands).sort());
  });

  test.each(cases)('%s sends %s with exactly its argument keys', async (_name, call, cmd, args) => {
    const fake = installFakeBackend();
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  test('an answer is passed on unchanged', async () => {
    const fake = installFakeBackend();
    const tree = { name: 'w', path: '/w', kind: 'dir', children: [] };
    fake.answer('fs_tree', tree).answer('session_open', 'id-1');
    await expect(commands.fsTree('/w', 1)).resolves.toEqual(tree);
    await expect(commands.sessionOpen({ cols: 1, rows: 1 })).resolves.toBe('id-1');
  });

  test('commands without an answer resolve with nothing', async () => {
    installFakeBackend().answer('session_close', null);
    await expect(commands.sessionClose('s')).resolves.toBeUndefined();
  });

  test('a failed command rejects with its error text and nothing added', async () => {
    installFakeBackend().reject('session_write', 'session 不存在: s');
    await expect(commands.sessionWrite('s', '')).rejects.toBe('session 不存在: s');
  });
});
