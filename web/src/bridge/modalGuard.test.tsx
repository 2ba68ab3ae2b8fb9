import { render } from '@testing-library/react';
import { useModalGuard } from './modalGuard';
import { installFakeBackend } from './testing';

function Dialog({ open }: { open: boolean }) {
  useModalGuard(open);
  return null;
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const names = (fake: ReturnType<typeof installFakeBackend>) => fake.calls.map((c) => c.cmd);

describe('useModalGuard', () => {
  test('opening hides the browser views and closing shows them again', async () => {
    const fake = installFakeBackend();
    const { rerender } = render(<Dialog open={false} />);
    expect(names(fake)).toEqual([]);
    rerender(<Dialog open />);
    expect(names(fake)).toEqual(['browser_hide_all_active']);
    rerender(<Dialog open={false} />);
    expect(names(fake)).toEqual(['browser_hide_all_active', 'browser_show_all_active']);
  });

  test('a dialog that goes away while open shows the views again', () => {
    const fake = installFakeBackend();
    const { unmount } = render(<Dialog open />);
    unmount();
    expect(names(fake)).toEqual(['browser_hide_all_active', 'browser_show_all_active']);
  });

  test('failures only reach the console', async () => {
    const fake = installFakeBackend();
    fake.reject('browser_hide_all_active', 'h').reject('browser_show_all_active', 's');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { unmount } = render(<Dialog open />);
    unmount();
    await flush();
    expect(warn.mock.calls).toEqual([
      ['[modal-guard] browserHideAllActive 失败', 'h'],
      ['[modal-guard] browserShowAllActive 失败', 's'],
    ]);
    warn.mockRestore();
  });
});
