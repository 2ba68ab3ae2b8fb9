import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from '../bridge/testing';
import { BlockSplitter, splitBlocks } from './blocks';
import { Markdown, NEW_BLOCKS_PER_FRAME } from './Markdown';

describe('Markdown from outside input', () => {
  it('shows raw HTML as text and images as their alt text, fetching nothing', () => {
    const hostile = [
      'Hello <img src="http://127.0.0.1:9/x.png" onerror="window.__pwned=1"> there',
      '',
      '<script>window.__pwned=2</script>',
      '',
      '<iframe src="http://127.0.0.1:9/"></iframe>',
      '',
      '![a remote picture](http://127.0.0.1:9/tracker.png)',
    ].join('\n');
    const { container } = render(<Markdown text={hostile} />);
    expect(container.querySelector('img, script, iframe')).toBeNull();
    expect(container.textContent).toContain('<img src="http://127.0.0.1:9/x.png" onerror="window.__pwned=1">');
    expect(container.textContent).toContain('<script>window.__pwned=2</script>');
    expect(screen.getByText('a remote picture')).toHaveClass('md-img-alt');
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  const links: Array<[string, string | null]> = [
    ['https://example.test/a?b=1', 'https://example.test/a?b=1'],
    ['http://example.test/', 'http://example.test/'],
    ['mailto:dev@example.test', 'mailto:dev@example.test'],
    ['javascript:alert(1)', null],
    ['JaVaScRiPt:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['file:///etc/passwd', null],
    ['./relative/page.html', null],
    ['/index.html', null],
    ['#section', null],
  ];

  it.each(links)('a click on %s never navigates the page; only web and mail addresses open outside', (href, opened) => {
    const fake = installFakeBackend();
    render(<Markdown text={`see [the link](${href.replace(/([()])/g, '\\$1')})`} />);
    const link = screen.getByText('the link');
    const notPrevented = fireEvent.click(link);
    expect(notPrevented).toBe(false);
    expect(fireEvent(link, new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 }))).toBe(false);
    if (opened) {
      expect(link).toHaveAttribute('href', opened);
      expect(link).toHaveAttribute('rel', expect.stringContaining('noreferrer'));
      expect(fake.callsOf('shell_open').map((c) => c.args)).toEqual([{ url: opened }]);
    } else {
      expect(link).not.toHaveAttribute('href');
      expect(fake.callsOf('shell_open')).toEqual([]);
    }
  });

  it('a bare address becomes a link that goes through the system opener', () => {
    const opened = vi.fn();
    render(<Markdown text="visit https://example.test/docs now" onOpenLink={opened} />);
    fireEvent.click(screen.getByText('https://example.test/docs'));
    expect(opened).toHaveBeenCalledWith('https://example.test/docs');
  });
});

describe('Markdown rendering', () => {
  it('gives multi-line code blocks a copy button that copies the code without its last line feed', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { container } = render(
      <Markdown text={'```sh\nls -la\necho done\n```\n\n```\none line\n```'} />,
    );
    const buttons = screen.getAllByRole('button', { name: '复制代码' });
    expect(buttons).toHaveLength(1);
    expect(buttons[0]).toHaveTextContent('复制');
    fireEvent.click(buttons[0]);
    expect(writeText).toHaveBeenCalledWith('ls -la\necho done');
    expect(container.querySelectorAll('pre')).toHaveLength(2);

    writeText.mockRejectedValueOnce(new Error('denied'));
    expect(() => fireEvent.click(buttons[0])).not.toThrow();
  });

  it('renders the common extensions: tables in a scrolling box, strike-through, task lists, long inline code', () => {
    const { container } = render(
      <Markdown
        text={[
          '| a | b |',
          '|---|---|',
          '| 1 | 2 |',
          '',
          '~~gone~~ and `short` and `a/very/long/path/that/goes/on/and/on`',
          '',
          '- [x] done',
          '- [ ] open',
        ].join('\n')}
      />,
    );
    expect(container.querySelector('.md-table-wrap > table')).not.toBeNull();
    expect(container.querySelector('del')).toHaveTextContent('gone');
    expect(screen.getByText('short')).not.toHaveClass('md-code-long');
    expect(screen.getByText('a/very/long/path/that/goes/on/and/on')).toHaveClass('md-code-long');
    expect(container.querySelectorAll('input[type="checkbox"]')).toHaveLength(2);
  });

  it('keeps the rendered earlier pieces of a growing answer instead of building them again', () => {
    const first = '# Title\n\nA paragraph.\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\nTail';
    const { container, rerender } = render(<Markdown text={first} />);
    const heading = container.querySelector('h1');
    const pre = container.querySelector('pre');
    rerender(<Markdown text={first + ' grows and grows'} />);
    expect(container.querySelector('h1')).toBe(heading);
    expect(container.querySelector('pre')).toBe(pre);
    expect(container.textContent).toContain('Tail grows and grows');
  });
});

describe('a burst of streamed text', () => {
  it('parses a few new blocks per frame and shows the rest as their text until their turn', async () => {
    const paragraphs = Array.from({ length: 11 }, (_, i) => `para **${i}**`);
    const { container, rerender } = render(<Markdown text="intro" />);
    rerender(<Markdown text={['intro', ...paragraphs].join('\n\n')} />);
    // The first update parses a few; everything is on screen at once all the same.
    expect(container.querySelectorAll('strong').length).toBeLessThanOrEqual(NEW_BLOCKS_PER_FRAME);
    expect(container.querySelector('.md-pending')).toHaveTextContent('**');
    paragraphs.forEach((_, i) => expect(container.textContent).toMatch(new RegExp(`para (\\*\\*)?${i}(\\*\\*)?(?!\\d)`)));
    await waitFor(() => expect(container.querySelectorAll('strong')).toHaveLength(11));
    expect(container.querySelector('.md-pending')).toBeNull();
  });

  it('parses a whole text at once when it is first shown', () => {
    const text = Array.from({ length: 20 }, (_, i) => `**${i}**`).join('\n\n');
    const { container } = render(<Markdown text={text} />);
    expect(container.querySelectorAll('strong')).toHaveLength(20);
  });
});

describe('splitBlocks', () => {
  it.each<[string, string, string[]]>([
    ['paragraphs', 'a\n\nb', ['a\n', 'b']],
    ['a blank line inside a fence', '```\nx\n\ny\n```\n\nz', ['```\nx\n\ny\n```\n', 'z']],
    ['a tilde fence is closed only by tildes', '~~~\n```\n\nq\n~~~\n\nr', ['~~~\n```\n\nq\n~~~\n', 'r']],
    ['an unclosed fence while streaming', 'p\n\n```py\nx = 1\n\ny', ['p\n', '```py\nx = 1\n\ny']],
    ['indented list content stays with its item', '- a\n\n  more of a\n\nnext', ['- a\n\n  more of a\n', 'next']],
    ['reference definitions keep the text whole', '[x][1]\n\n[1]: https://e.test', ['[x][1]\n\n[1]: https://e.test']],
  ])('%s', (_name, text, blocks) => {
    expect(splitBlocks(text)).toEqual(blocks);
    expect(splitBlocks(text).join('\n')).toBe(text);
  });
});

describe('BlockSplitter', () => {
  const answers = [
    '# T\n\nfirst para\nstill first\n\n- a\n\n  more of a\n\n- b\n\n```ts\nconst x = 1;\n\nconst y = 2;\n```\n\nlast words',
    '~~~\n```\n\nq\n~~~\n\nr\n\n\n\ns',
    'see [x][1]\n\nmore\n\n[1]: https://e.test\n\nafter',
    '\n\nleading blanks\r\n\r\nwindows lines\r\n',
  ];

  it.each(answers.map((a, i) => [i, a] as const))('splits every stage of streamed answer %i as a whole split would', (_i, answer) => {
    const splitter = new BlockSplitter();
    // One character at a time, then in uneven pieces: every boundary a token may end at.
    for (const step of [1, 7]) {
      for (let end = 0; end <= answer.length; end += step) {
        const text = answer.slice(0, end);
        expect(splitter.split(text)).toEqual(splitBlocks(text));
      }
    }
  });

  it('starts again when the text is replaced rather than grown', () => {
    const splitter = new BlockSplitter();
    splitter.split('a\n\nb\n\nc');
    expect(splitter.split('x\n\ny')).toEqual(['x\n', 'y']);
    expect(splitter.split('x')).toEqual(['x']);
    expect(splitter.split('')).toEqual(['']);
  });
});
