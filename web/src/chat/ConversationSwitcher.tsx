// The drop-down in the sidebar header: switch, create, rename and delete conversations.
import * as Menu from '@radix-ui/react-dropdown-menu';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import {
  createConversation,
  deleteConversation,
  renameConversation,
  switchConversation,
  useConversationStore,
  type Conversation,
} from './conversationStore';
import { ScopeBadge } from './ScopeBadge';

function TitleEditor(props: { title: string; onDone(title: string | null): void }) {
  const [value, setValue] = useState(props.title);
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      ref.current?.focus();
      ref.current?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  const finish = (title: string | null) => {
    if (done.current) return;
    done.current = true;
    props.onDone(title);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    e.stopPropagation();
    if (e.nativeEvent.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      finish(value);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      finish(null);
    }
  };
  return (
    <input
      ref={ref}
      className="conv-title-editor"
      aria-label="对话标题编辑"
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={onKeyDown}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onBlur={() => finish(value)}
    />
  );
}

// The row is a menu item that selects itself on a pointer release or Enter it did not see begin;
// its buttons keep those to themselves so that they act without choosing the row.
const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
const keepFromRow = { onPointerDown: stop, onPointerUp: stop, onKeyDown: stop };

function Row(props: {
  entry: Conversation;
  active: boolean;
  editing: boolean;
  onEdit(): void;
  onEditDone(): void;
}) {
  const { entry } = props;
  if (props.editing) {
    return (
      <div className="conv-row editing">
        <span className={`conv-bar${props.active ? ' active' : ''}`} />
        <TitleEditor
          title={entry.title}
          onDone={(title) => {
            if (title !== null && title.trim() !== '') renameConversation(entry.id, title);
            props.onEditDone();
          }}
        />
      </div>
    );
  }
  return (
    <Menu.Item
      className={`conv-row${props.active ? ' active' : ''}`}
      aria-label={`切换到对话 ${entry.title}`}
      onSelect={() => {
        if (!props.active) switchConversation(entry.id);
      }}
    >
      <span className={`conv-bar${props.active ? ' active' : ''}`} />
      <span className="conv-title" title={entry.title}>
        {entry.title}
      </span>
      {entry.messages.length > 0 ? <span className="conv-count">{entry.messages.length}</span> : null}
      <button
        type="button"
        className="conv-action"
        title="重命名"
        aria-label={`重命名对话 ${entry.title}`}
        {...keepFromRow}
        onClick={(e) => {
          e.stopPropagation();
          e.preventDefault();
          props.onEdit();
        }}
      >
        ✎
      </button>
      <button
        type="button"
        className="conv-action"
        aria-label={`删除对话 ${entry.title}`}
        {...keepFromRow}
        onClick={(e) => {
          e.stopPropagation();
          e.preventDefault();
          deleteConversation(entry.id);
        }}
      >
        ×
      </button>
    </Menu.Item>
  );
}

// What the menu shows of the list, as one value: a streamed answer changes the list on every
// token, and the menu must not be drawn again for changes it does not show.
function listKey(conversations: Conversation[]): string {
  return conversations.map((c) => `${c.id}\u0000${c.title}\u0000${c.messages.length}`).join('\u0001');
}

export function ConversationSwitcher() {
  useConversationStore((s) => listKey(s.conversations));
  const conversations = useConversationStore.getState().conversations;
  const activeId = useConversationStore((s) => s.activeId);
  const scope = useConversationStore((s) => s.scope);
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);

  if (conversations.length === 0) {
    return (
      <button type="button" className="conv-trigger" disabled title="加载中">
        加载中…
      </button>
    );
  }
  const active = conversations.find((c) => c.id === activeId) ?? conversations[0];
  return (
    <Menu.Root
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) setEditing(null);
      }}
    >
      <Menu.Trigger className="conv-trigger" aria-label="切换对话" title={active.title}>
        <ScopeBadge scope={scope} compact />
        <span className="conv-trigger-title">{active.title}</span>
        <span aria-hidden>▾</span>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="conv-menu" align="start" sideOffset={4}>
          <div className="conv-menu-head" aria-label="当前作用域">
            <ScopeBadge scope={scope} limit={16} />
            <span className="conv-menu-count">{conversations.length} 个对话</span>
          </div>
          <Menu.Separator className="conv-sep" />
          {conversations.map((c) => (
            <Row
              key={c.id}
              entry={c}
              active={c.id === active.id}
              editing={editing === c.id}
              onEdit={() => setEditing(c.id)}
              onEditDone={() => setEditing(null)}
            />
          ))}
          <Menu.Separator className="conv-sep" />
          <Menu.Item className="conv-new" aria-label="新建对话" onSelect={() => createConversation()}>
            + 新对话
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
