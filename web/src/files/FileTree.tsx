// The file tree: the working directory of the active terminal tab, one level at a time.
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { fsTree, sessionCurrentCwd, type FsNode } from '../bridge';
import { useEditorStore } from '../editor/editorStore';
import { useTabStore } from '../terminal/tabStore';
import { fileIcon, folderIcon } from './icons';

export const TREE_DEPTH = 1;
export const CWD_POLL_MS = 3000;

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

function indent(depth: number): number {
  return 8 + 12 * depth;
}

function TreeRow({ node, depth }: { node: FsNode; depth: number }) {
  const [expanded, setExpanded] = useState(false);
  const [children, setChildren] = useState<FsNode[] | null>(node.children);
  const [error, setError] = useState<string | null>(null);
  const isDir = node.kind === 'dir';

  const onClick = () => {
    if (!isDir) {
      useEditorStore
        .getState()
        .openFile(node.path)
        .catch((err) => console.warn('openFile 失败（fail-soft）', node.path, err));
      return;
    }
    const next = !expanded;
    setExpanded(next);
    if (next && children === null) {
      setError(null);
      fsTree(node.path, TREE_DEPTH).then(
        (tree) => setChildren(tree.children ?? []),
        (err) => setError(errorText(err)),
      );
    }
  };

  const Icon = isDir ? folderIcon(node.name, expanded) : fileIcon(node.name);
  const iconName = isDir ? (expanded ? '已展开文件夹' : '文件夹') : '文件';
  return (
    <li role="treeitem" aria-expanded={isDir ? expanded : undefined} aria-label={node.name}>
      <div className="tree-row" style={{ paddingLeft: indent(depth) }} title={node.path} onClick={onClick}>
        <span className="tree-chevron" aria-hidden="true">
          {isDir ? expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} /> : null}
        </span>
        <Icon size={14} className="tree-icon" role="img" aria-label={iconName} />
        <span className="tree-name">{node.name}</span>
      </div>
      {isDir && expanded ? (
        error !== null ? (
          <div className="tree-note error" style={{ paddingLeft: indent(depth + 1) }}>
            读取失败：{error}
          </div>
        ) : children === null ? null : children.length === 0 ? (
          <div className="tree-note" style={{ paddingLeft: indent(depth + 1) }}>
            (空)
          </div>
        ) : (
          <ul role="group">
            {children.map((c) => (
              <TreeRow key={c.path} node={c} depth={depth + 1} />
            ))}
          </ul>
        )
      ) : null}
    </li>
  );
}

interface TreeState {
  dir: string | null;
  tree: FsNode | null;
  error: string | null;
}

/** Follows the active tab's directory: on a tab switch at once, on a `cd` at the next poll. */
function useActiveDirectoryTree(): TreeState {
  const sessionId = useTabStore((s) => s.tabs.find((t) => t.id === s.activeId)?.sessionId ?? null);
  const [state, setState] = useState<TreeState>({ dir: null, tree: null, error: null });
  const loadedDir = useRef<string | null>(null);

  useEffect(() => {
    let alive = true;
    loadedDir.current = null;
    setState({ dir: null, tree: null, error: null });
    if (!sessionId) return;

    // Answers that arrive after a newer load began, or after a tab switch, are dropped.
    let generation = 0;
    const load = (dir: string) => {
      const mine = ++generation;
      loadedDir.current = dir;
      setState({ dir, tree: null, error: null });
      fsTree(dir, TREE_DEPTH).then(
        (tree) => alive && mine === generation && setState({ dir, tree, error: null }),
        (err) => alive && mine === generation && setState({ dir, tree: null, error: errorText(err) }),
      );
    };
    const ask = () => sessionCurrentCwd(sessionId);

    ask().then(
      (dir) => {
        if (alive && dir) load(dir);
      },
      () => {},
    );
    const timer = setInterval(() => {
      ask().then(
        (dir) => {
          if (alive && dir && dir !== loadedDir.current) load(dir);
        },
        () => {},
      );
    }, CWD_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [sessionId]);

  return state;
}

export function FileTree() {
  const { dir, tree, error } = useActiveDirectoryTree();
  const header = tree ? tree.name : dir ? '(加载中...)' : '(无 cwd)';
  let body;
  if (error !== null) body = <div className="tree-note error">读取失败：{error}</div>;
  else if (dir && !tree) body = <div className="tree-note">加载中…</div>;
  else if (!dir) body = <div className="tree-note">未检测到当前目录</div>;
  else
    body = (
      <ul role="tree" aria-label="文件">
        {(tree!.children ?? []).map((c) => (
          <TreeRow key={c.path} node={c} depth={0} />
        ))}
      </ul>
    );
  return (
    <section className="file-tree" aria-label="文件树">
      <header className="file-tree-header" title={dir ?? undefined}>
        {header}
      </header>
      <div className="file-tree-body">{body}</div>
    </section>
  );
}
