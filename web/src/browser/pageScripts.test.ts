// The scripts the back end runs inside tab pages (src/browser/page), run here against fixture
// pages exactly as the back end assembles them.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

const pageDir = resolve(__dirname, '../../../src/browser/page');
const read = (name: string) => readFileSync(resolve(pageDir, name), 'utf8');
const wrap = (body: string) => `(function () {${body}})();`;

interface Posted {
  cmd: string;
  args: Record<string, unknown>;
}
let posted: Posted[];

beforeEach(() => {
  posted = [];
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { vornTab: { postMessage: (text: string) => posted.push(JSON.parse(text)) } },
  };
  document.title = 'Fixture';
});
afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
  document.body.innerHTML = '';
});

interface Element {
  ref: string;
  tag: string;
  text: string;
  type: string | null;
  name: string | null;
  href: string | null;
}
function snapshot(): { url?: string; title?: string; elements?: Element[]; error?: string; message?: string } {
  const script = wrap(read('post.js') + read('snapshot.js')).replaceAll('__REQ_ID__', 'snap-test');
  new Function(script)();
  expect(posted).toHaveLength(1);
  expect(posted[0].cmd).toBe('browser_snapshot_result');
  expect(posted[0].args.requestId).toBe('snap-test');
  return JSON.parse(posted.pop()!.args.result as string);
}

describe('snapshot script', () => {
  it('lists at most 200 elements, numbered in document order', () => {
    document.body.innerHTML = Array.from({ length: 250 }, (_, i) => `<button>b${i + 1}</button>`).join('');
    const s = snapshot();
    expect(s.title).toBe('Fixture');
    expect(s.elements).toHaveLength(200);
    expect(s.elements![0]).toEqual({ ref: 'r1', tag: 'button', text: 'b1', type: null, name: null, href: null });
    expect(s.elements![199].ref).toBe('r200');
    expect(document.querySelectorAll('[data-vorn-ref]')).toHaveLength(200);
    expect(document.querySelectorAll('button')[200].hasAttribute('data-vorn-ref')).toBe(false);
  });

  it('visits depth 30 below the body and not 31', () => {
    const nest = (depth: number, id: string) => {
      let html = `<a id="${id}">deep</a>`;
      for (let i = 1; i < depth; i++) html = `<div>${html}</div>`;
      return html;
    };
    document.body.innerHTML = nest(30, 'at30') + nest(31, 'at31');
    const s = snapshot();
    expect(s.elements!.map((e) => e.text)).toEqual(['deep']);
    expect(document.getElementById('at30')!.getAttribute('data-vorn-ref')).toBe('r1');
    expect(document.getElementById('at31')!.hasAttribute('data-vorn-ref')).toBe(false);
  });

  it('keeps interactive elements and text leaves, drops blank leaves, cuts text to 100 units', () => {
    const long = '字'.repeat(150);
    document.body.innerHTML = `
      <span role="button">act</span><div role="Button"><i></i></div><span role="Button">leaf</span>
      <div onclick="void 0"><b></b></div><div id="listener"><b></b></div>
      <p>   </p><p>${long}</p>
      <input type="email" name="" aria-label="邮箱"><a href="/x" name="n">link</a>`;
    document.getElementById('listener')!.addEventListener('click', () => {});
    const s = snapshot();
    const rows = s.elements!.map((e) => [e.tag, e.text.length > 10 ? e.text.length : e.text, e.type, e.name, e.href]);
    expect(rows).toEqual([
      ['span', 'act', null, null, null],
      ['span', 'leaf', null, null, null],
      ['div', '', null, null, null],
      ['p', 100, null, null, null],
      ['input', '', 'email', '邮箱', null],
      ['a', 'link', null, 'n', '/x'],
    ]);
  });

  it('answers the not-ready and failure forms, and stays silent without a bridge', () => {
    const body = document.body;
    body.remove();
    const notReady = snapshot();
    expect(notReady).toMatchObject({ error: 'page_not_ready', url: window.location.href });
    expect(Object.keys(notReady)).toEqual(['error', 'message', 'url']);
    expect(notReady.message).toMatch(/1-2 秒/);
    document.documentElement.appendChild(body);

    const realTitle = Object.getOwnPropertyDescriptor(Document.prototype, 'title')!;
    Object.defineProperty(document, 'title', { configurable: true, get: () => { throw new Error('boom'); } });
    try {
      expect(snapshot()).toEqual({ error: 'Error: boom' });
    } finally {
      Object.defineProperty(document, 'title', realTitle);
    }

    delete (window as unknown as { webkit?: unknown }).webkit;
    new Function(wrap(read('post.js') + read('snapshot.js')))();
    expect(posted).toHaveLength(0);
  });
});

describe('click and fill', () => {
  // Built as the back end builds them (scripts.cpp): the literal escaping is checked there.
  const click = (ref: string) => new Function(`return ${wrap(read('find.js') + `var el = vornFind(${JSON.stringify(ref)}); if (!el) return false; el.click(); return true;`).slice(0, -1)}`)();
  const fill = (ref: string, value: string) =>
    new Function(
      `return ${wrap(read('find.js') + `var el = vornFind(${JSON.stringify(ref)}); if (!el) return false; el.value = ${JSON.stringify(value)}; el.dispatchEvent(new Event('input', { bubbles: true })); el.dispatchEvent(new Event('change', { bubbles: true })); return true;`).slice(0, -1)}`,
    )();

  it('match refs literally and report a missing one', () => {
    document.body.innerHTML = `<button id="b">x</button><textarea id="t"></textarea>`;
    const tricky = 'r"1\\\'\n';
    document.getElementById('b')!.setAttribute('data-vorn-ref', tricky);
    document.getElementById('t')!.setAttribute('data-vorn-ref', 'r2');
    let clicks = 0;
    document.getElementById('b')!.addEventListener('click', () => clicks++);
    const seen: string[] = [];
    document.body.addEventListener('input', () => seen.push('input'));
    document.body.addEventListener('change', () => seen.push('change'));

    expect(click(tricky)).toBe(true);
    expect(clicks).toBe(1);
    expect(click('r9')).toBe(false);
    expect(fill('r2', '引号"\'\\\n中文')).toBe(true);
    expect((document.getElementById('t') as HTMLTextAreaElement).value).toBe('引号"\'\\\n中文');
    expect(seen).toEqual(['input', 'change']);
  });
});

describe('hotkey forwarder', () => {
  beforeEach(() => {
    new Function(wrap(read('post.js') + read('hotkey.js')))();
  });

  it('forwards only trusted shortcuts with the window modifier', () => {
    // jsdom's events are never trusted: a page's synthetic Ctrl+Shift+W passes through untouched.
    const synthetic = new KeyboardEvent('keydown', { key: 'w', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(synthetic);
    expect(posted).toHaveLength(0);
    expect(synthetic.defaultPrevented).toBe(false);
  });
});
