// The benchmarks measure the real window, so they need a display: started without one (by hand or
// by scripts/bench.sh on a machine with no desktop) they run themselves again under Xvfb.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export function runUnderXvfbWithoutDisplay(moduleUrl) {
  if (process.env.DISPLAY) return;
  const run = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, fileURLToPath(moduleUrl)], {
    stdio: 'inherit',
  });
  process.exit(run.status ?? 1);
}
