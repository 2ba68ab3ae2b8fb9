// Git branch and listening-port marks of one tab's session.
import { GitBranch, Radio } from 'lucide-react';
import { useEffect, useState } from 'react';
import { tabGetMetadata, type TabMetadata } from '../bridge';

export const METADATA_POLL_MS = 5000;

export function TabMetadataIcons({ sessionId, poll }: { sessionId: string | null; poll: boolean }) {
  const [meta, setMeta] = useState<TabMetadata | null>(null);

  useEffect(() => {
    if (!sessionId) return;
    let alive = true;
    const ask = () =>
      tabGetMetadata(sessionId).then(
        (answer) => {
          if (alive) setMeta(answer);
        },
        () => {},
      );
    void ask();
    const timer = poll ? setInterval(ask, METADATA_POLL_MS) : null;
    return () => {
      alive = false;
      if (timer) clearInterval(timer);
    };
  }, [sessionId, poll]);

  if (!sessionId || !meta) return null;
  const ports = meta.listening_ports ?? [];
  if (!meta.git_branch && ports.length === 0) return null;

  const lines: string[] = [];
  if (meta.git_branch) {
    let line = `分支：${meta.git_branch}`;
    if (meta.git_dirty) line += '（dirty）';
    if (typeof meta.git_unpushed_count === 'number' && meta.git_unpushed_count > 0) {
      line += `（${meta.git_unpushed_count} commits 未推送）`;
    }
    lines.push(line);
  }
  if (meta.cwd) lines.push(`cwd：${meta.cwd}`);
  if (ports.length) lines.push(`监听端口：${ports.join(', ')}`);

  return (
    <span className="tab-meta" title={lines.join('\n')}>
      {meta.git_branch ? (
        <span className="tab-meta-branch" aria-label="git 分支">
          <GitBranch size={11} />
          {meta.git_dirty ? <span className="tab-meta-dirty" aria-label="dirty" /> : null}
        </span>
      ) : null}
      {ports.length ? (
        <span aria-label="监听端口">
          <Radio size={11} />
        </span>
      ) : null}
    </span>
  );
}
