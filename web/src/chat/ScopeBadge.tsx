// The scope of the shown conversations: a dot and a label, or the dot alone in compact form.
import type { ScopeDto } from '../bridge';

/** The last path component of a project root; the root itself shows whole. */
export function projectName(rootPath: string): string {
  const trimmed = rootPath.replace(/[/\\]+$/, '');
  if (trimmed === '') return rootPath;
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  const name = trimmed.slice(cut + 1);
  return name === '' ? rootPath : name;
}

/** A name longer than `limit` UTF-16 units becomes its first limit-1 units and "…". */
export function cutName(name: string, limit = 12): string {
  if (name.length <= limit) return name;
  return `${name.slice(0, Math.max(1, limit - 1))}…`;
}

interface BadgeText {
  label: string;
  tooltip: string;
  accessible: string;
  tone: 'success' | 'dim' | 'warn';
}

export function badgeText(scope: ScopeDto, limit = 12): BadgeText {
  switch (scope.kind) {
    case 'project': {
      const name = projectName(scope.root_path);
      return {
        label: cutName(name, limit),
        tooltip: `项目：${name}\n路径：${scope.root_path}`,
        accessible: `当前作用域：项目 ${name}`,
        tone: 'success',
      };
    }
    case 'global':
      return { label: '全局', tooltip: '全局作用域（不属于任何项目）', accessible: '当前作用域：全局', tone: 'dim' };
    case 'needs_init':
      return { label: '未决议', tooltip: `等待初始化：${scope.cwd}`, accessible: '当前作用域：未决议', tone: 'warn' };
  }
}

export function ScopeBadge(props: { scope: ScopeDto | null; compact?: boolean; limit?: number }) {
  if (!props.scope) return null;
  const t = badgeText(props.scope, props.limit);
  return (
    <span
      className={`scope-badge tone-${t.tone}`}
      title={t.tooltip}
      aria-label={t.accessible}
      data-scope-kind={props.scope.kind}
    >
      <span className="scope-dot" />
      {props.compact ? null : <span className="scope-label">{t.label}</span>}
    </span>
  );
}
