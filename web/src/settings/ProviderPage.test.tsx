import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ProviderView } from '../bridge';
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import { allowSlowPanels } from '../test-helpers';
import { ProviderPage, SAVED_MARK_MS } from './ProviderPage';

allowSlowPanels();

let fake: FakeBackend;

function view(id: string, display_name: string, extra: Partial<ProviderView> = {}): ProviderView {
  return {
    id,
    display_name,
    enabled: true,
    api_key_masked: '',
    key_source: 'none',
    base_url: '',
    default_base_url: `https://api.${id}.example/v1`,
    models: [],
    ...extra,
  };
}

let views: ProviderView[];

beforeEach(() => {
  fake = installFakeBackend();
  views = [
    view('deepseek', 'DeepSeek'),
    view('openai', 'OpenAI', { api_key_masked: 'sk-•••••••••••••abcd', key_source: 'env' }),
    view('anthropic', 'Claude (Anthropic)', { api_key_masked: 'sk-••••••••1234', key_source: 'config', base_url: 'http://127.0.0.1:9/v1' }),
  ];
  fake.on('providers_get_config', () => views);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const card = (id: string) => document.querySelector(`[data-provider="${id}"]`) as HTMLElement;
const loadedCard = (id: string) =>
  waitFor(() => {
    const found = card(id);
    if (!found) throw new Error(`no card for ${id}`);
    return found;
  });

describe('cards', () => {
  test('each card shows where its key comes from, and a key from outside the settings is said to win', async () => {
    render(<ProviderPage />);
    expect(screen.getByText('加载中…')).toBeInTheDocument();
    await screen.findByText('DeepSeek');
    expect([...document.querySelectorAll('[data-provider]')].map((c) => c.getAttribute('data-provider'))).toEqual([
      'deepseek',
      'openai',
      'anthropic',
    ]);

    const none = card('deepseek');
    expect(none.querySelector('.provider-badge')).toBeNull();
    expect(within(none).getByLabelText('DeepSeek API Key')).toHaveAttribute('type', 'password');
    expect(within(none).getByRole('button', { name: '测试连接' })).toBeDisabled();
    expect(within(none).getByRole('button', { name: '已是最新' })).toBeDisabled();
    expect(within(none).getByLabelText('DeepSeek Base URL')).toHaveAttribute('placeholder', 'https://api.deepseek.example/v1');

    const env = card('openai');
    expect(within(env).getByText('shell env')).toBeInTheDocument();
    expect(env).toHaveTextContent('API Key（已配置：sk-•••••••••••••abcd，留空保留原值）');
    expect(within(env).getByLabelText('OpenAI API Key')).toHaveAttribute('placeholder', 'sk-•••••••••••••abcd');
    expect(env).toHaveTextContent('当前生效的 key 来自 shell 环境变量 OPENAI_API_KEY，会覆盖这里保存的 key。');

    const config = card('anthropic');
    expect(within(config).getByText('已配置')).toBeInTheDocument();
    expect(config.querySelector('.provider-override')).toBeNull();
    expect(within(config).getByLabelText('Claude (Anthropic) Base URL')).toHaveValue('http://127.0.0.1:9/v1');

    fireEvent.click(within(none).getByRole('button', { name: '显示 API Key' }));
    expect(within(none).getByLabelText('DeepSeek API Key')).toHaveAttribute('type', 'text');
    expect(within(none).getByRole('button', { name: '隐藏 API Key' })).toBeInTheDocument();
  });

  test('an empty answer says there is no provider', async () => {
    views = [];
    render(<ProviderPage />);
    expect(await screen.findByText('无可用 provider')).toBeInTheDocument();
  });
});

describe('saving', () => {
  test('a save sends the inputs, clears the key, marks the card for 2.5 s and shows the reloaded view', async () => {
    fake.on('providers_save_config', ({ payload }) => {
      const p = payload as { id: string; api_key: string; base_url: string; enabled: boolean };
      views = views.map((v) =>
        v.id === p.id ? { ...v, api_key_masked: 'sk-••••••••5678', key_source: 'config', base_url: p.base_url, enabled: p.enabled } : v,
      );
      return null;
    });
    render(<ProviderPage />);
    const deepseek = await loadedCard('deepseek');
    fireEvent.change(within(deepseek).getByLabelText('DeepSeek API Key'), { target: { value: 'sk-new-5678' } });
    fireEvent.change(within(deepseek).getByLabelText('DeepSeek Base URL'), { target: { value: 'http://127.0.0.1:8/v1' } });
    expect(within(deepseek).getByRole('button', { name: '测试连接' })).toBeEnabled();

    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(within(deepseek).getByRole('button', { name: '保存' }));
    expect(await within(deepseek).findByLabelText('保存成功')).toHaveTextContent('✓ 已保存');
    expect(fake.callsOf('providers_save_config').map((c) => c.args)).toEqual([
      { payload: { id: 'deepseek', enabled: true, api_key: 'sk-new-5678', base_url: 'http://127.0.0.1:8/v1' } },
    ]);
    await waitFor(() => expect(within(deepseek).getByText('已配置')).toBeInTheDocument());
    expect(within(deepseek).getByLabelText('DeepSeek API Key')).toHaveValue('');
    expect(within(deepseek).getByLabelText('DeepSeek API Key')).toHaveAttribute('placeholder', 'sk-••••••••5678');
    expect(within(deepseek).getByRole('button', { name: '已是最新' })).toBeDisabled();
    expect(fake.callsOf('providers_get_config')).toHaveLength(2);

    await act(() => vi.advanceTimersByTimeAsync(SAVED_MARK_MS));
    expect(within(deepseek).queryByLabelText('保存成功')).toBeNull();
  });

  test('a failed save says why on the card and keeps the typed key', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.reject('providers_save_config', 'rename 临时配置文件失败');
    render(<ProviderPage />);
    const anthropic = await loadedCard('anthropic');
    fireEvent.click(within(anthropic).getByRole('checkbox'));
    fireEvent.change(within(anthropic).getByLabelText('Claude (Anthropic) Base URL'), { target: { value: '' } });
    fireEvent.click(within(anthropic).getByRole('button', { name: '保存' }));
    expect(await within(anthropic).findByRole('alert')).toHaveTextContent('✗ rename 临时配置文件失败');
    expect(fake.callsOf('providers_save_config')[0].args).toEqual({
      payload: { id: 'anthropic', enabled: false, api_key: '', base_url: '' },
    });
    expect(within(anthropic).getByRole('button', { name: '保存' })).toBeEnabled();
  });
});

describe('testing the connection', () => {
  test.each([
    ['a success', () => ({ ok: true, elapsed_ms: 12, message: 'OK (12 ms)' }), 'ok', '✓ OK (12 ms)'],
    ['a refusal', () => ({ ok: false, elapsed_ms: 30, message: 'API key 无效（401/403）' }), 'error', '✗ API key 无效（401/403）'],
    ['a thrown error', () => { throw 'Command providers_test_connection not found'; }, 'error', '✗ Command providers_test_connection not found'],
  ])('%s shows on the card', async (_name, answer, kind, text) => {
    fake.on('providers_test_connection', answer);
    render(<ProviderPage />);
    const anthropic = await loadedCard('anthropic');
    fireEvent.click(within(anthropic).getByRole('button', { name: '测试连接' }));
    await waitFor(() => expect(anthropic.querySelector(`.provider-status.${kind}`)).toHaveTextContent(text));
    expect(fake.callsOf('providers_test_connection').map((c) => c.args)).toEqual([{ id: 'anthropic' }]);
  });
});
