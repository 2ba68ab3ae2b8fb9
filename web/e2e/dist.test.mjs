// The built page as the back end embeds it: the index at /index.html, everything else under
// /assets/ with content-hashed names, and nothing that a strict script policy would block.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { repoRoot } from './harness.mjs';

const dist = path.join(repoRoot, 'web', 'dist');

test('the built page has only the index at the top and hashed files under assets/', async () => {
  const top = (await readdir(dist)).sort();
  assert.deepEqual(top, ['assets', 'index.html']);
  const assets = await readdir(path.join(dist, 'assets'), { withFileTypes: true });
  for (const entry of assets) {
    assert.ok(entry.isFile(), `${entry.name} is not a plain file`);
    assert.match(entry.name, /^.+-[A-Za-z0-9_-]{8}\.(js|css|woff2|woff)$/, entry.name);
  }
});

test('the index page loads its script and stylesheet from assets/ and has no inline script', async () => {
  const html = await readFile(path.join(dist, 'index.html'), 'utf8');
  assert.match(html, /^<!doctype html>/i);
  assert.match(html, /<html lang="zh-CN">/);
  assert.match(html, /<meta charset="UTF-8"/);
  assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
  assert.match(html, /<title>vorn<\/title>/);
  assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[A-Za-z0-9_-]{8}\.js"><\/script>/);
  assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/index-[A-Za-z0-9_-]{8}\.css">/);
  assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  const scripts = html.match(/<script\b[^>]*>[\s\S]*?<\/script>/g) ?? [];
  for (const script of scripts) assert.match(script, /src="\/assets\/[^"]+"><\/script>$/, script);
  assert.doesNotMatch(html, /Content-Security-Policy/i);
});
