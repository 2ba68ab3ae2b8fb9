// The conversations of the current scope, the active one and its chat items. One store for the
// page's life: closing the sidebar keeps it, and the agent's events are routed into it here (not
// in the view), so an answer keeps arriving into its conversation while the sidebar is closed.
//
// Every change is applied at once and its command sent without waiting; failures are logged.
// Three races are closed here:
// - a conversation exists under a local id until `conv_create` answers; commands about it wait
//   for the real id, and a create answer for an entry deleted meanwhile deletes what it created;
// - a late `conv_get_messages` answer never replaces items that changed after it was asked, and a
//   scope load overtaken by a newer one is dropped;
// - events name the real id, which is the only id a run is ever started under.
// Streamed text is taken in once per frame (`flushStreamedText`), never behind another event.
import { create } from 'zustand';
import {
  aiChatCancel,
  bindConversationSource,
  convCreate,
  convDelete,
  convGetMessages,
  convList,
  convRename,
  convSetModel,
  onAiEvent,
  trackUsageEvent,
  type AiInitRequiredPayload,
  type AiToolRequestPayload,
  type ConversationDto,
  type MessageDto,
  type ScopeDto,
  type Unlisten,
} from '../bridge';

export type ToolRisk = 'low' | 'high' | 'destructive';
export type ToolStatus = 'awaiting_approval' | 'running' | 'done' | 'error';

export interface ToolCallItem {
  kind: 'tool_call';
  call_id: string;
  name: string;
  args_preview: string;
  risk: ToolRisk;
  risk_reason?: string;
  status: ToolStatus;
  result?: { content: string; is_error: boolean };
  auto_approved_reason?: string;
}

export type ChatItem =
  | { kind: 'user'; content: string }
  | { kind: 'assistant'; content: string }
  | ToolCallItem;

export interface ChatError {
  message: string;
  kind: string;
}

export interface Usage {
  input: number;
  output: number;
}

export interface Conversation {
  id: string;
  title: string;
  titleAuto: boolean;
  messages: ChatItem[];
  streaming: boolean;
  error: ChatError | null;
  usage: Usage;
  providerId: string;
  modelId: string;
  createdAt: number;
  updatedAt: number;
}

export interface ConversationState {
  conversations: Conversation[];
  activeId: string;
  newConversationSerial: number;
  scope: ScopeDto | null;
  // Copies of the active entry's fields, for the chat view.
  messages: ChatItem[];
  streaming: boolean;
  error: ChatError | null;
  usage: Usage;
  conversationId: string;
  /** The last tool call waiting for the user's approval, until answered. */
  pendingApproval: AiToolRequestPayload | null;
  /** The last request parked until the user decides the project set-up of its directory. */
  pendingSetup: AiInitRequiredPayload | null;
}

const GLOBAL: ScopeDto = { kind: 'global' };
const ZERO: Usage = { input: 0, output: 0 };
export const TITLE_PREFIX = '新对话';
const AUTO_TITLE_UNITS = 30;

const initialState: ConversationState = {
  conversations: [],
  activeId: '',
  newConversationSerial: 0,
  scope: null,
  messages: [],
  streaming: false,
  error: null,
  usage: ZERO,
  conversationId: '',
  pendingApproval: null,
  pendingSetup: null,
};

function mirror(s: Pick<ConversationState, 'conversations' | 'activeId'>) {
  const active = s.conversations.find((c) => c.id === s.activeId);
  return {
    messages: active?.messages ?? [],
    streaming: active?.streaming ?? false,
    error: active?.error ?? null,
    usage: active?.usage ?? ZERO,
    conversationId: active?.id ?? '',
  };
}

export const useConversationStore = create<ConversationState>(() => ({ ...initialState }));

const store = useConversationStore;

/** Sets list and active id (and anything else) and refreshes the copies of the active entry. */
function commit(patch: Partial<ConversationState>): void {
  store.setState((s) => {
    const next = { ...s, ...patch };
    return { ...patch, ...mirror(next) };
  });
}

function updateEntry(id: string, change: (c: Conversation) => Conversation): void {
  flushStreamedText();
  const { conversations } = store.getState();
  if (!conversations.some((c) => c.id === id)) return;
  commit({ conversations: conversations.map((c) => (c.id === id ? change(c) : c)) });
}

function entry(id: string): Conversation | undefined {
  return store.getState().conversations.find((c) => c.id === id);
}

function activeEntry(): Conversation | undefined {
  const { conversations, activeId } = store.getState();
  return conversations.find((c) => c.id === activeId);
}

function sentScope(): ScopeDto {
  return store.getState().scope ?? GLOBAL;
}

function warn(text: string, err: unknown): void {
  console.warn(text, err);
}

// Streamed text. An answer arrives as many small "ai:token" events, often dozens in one turn of
// the page; the store takes them in once per animation frame, which is as often as the view can
// show them. Anything else that touches the entries (another event of the run, a user action)
// takes in what is waiting first, so the order of a run's events is kept.

const scheduleFrame: (cb: () => void) => number =
  typeof requestAnimationFrame === 'function' ? (cb) => requestAnimationFrame(cb) : (cb) => window.setTimeout(cb, 16);
const cancelFrame: (id: number) => void =
  typeof cancelAnimationFrame === 'function' ? (id) => cancelAnimationFrame(id) : (id) => window.clearTimeout(id);

const streamedText = new Map<string, string>();
let streamedFrame: number | null = null;

function queueStreamedText(conversationId: string, text: string): void {
  streamedText.set(conversationId, (streamedText.get(conversationId) ?? '') + text);
  if (streamedFrame === null) streamedFrame = scheduleFrame(flushStreamedText);
}

/** Appends the streamed text that waits for the next frame to the entries it belongs to. */
export function flushStreamedText(): void {
  if (streamedFrame !== null) {
    cancelFrame(streamedFrame);
    streamedFrame = null;
  }
  if (streamedText.size === 0) return;
  const waiting = [...streamedText];
  streamedText.clear();
  for (const [conversationId, text] of waiting) {
    const id = knownEntry(conversationId);
    if (id) appendAssistantDelta(text, id);
  }
}

// Local ids and their creation.

let localCounter = 0;
const creations = new Map<string, Promise<string | null>>();
const realIds = new Map<string, string>();
const deletedLocal = new Set<string>();

function newLocalId(): string {
  localCounter += 1;
  return `conv-${Date.now()}-${localCounter}`;
}

export function isLocalId(id: string): boolean {
  return creations.has(id) && !realIds.has(id);
}

/** The serial of titles "新对话 N": digits only after exactly one space. */
export function serialOf(title: string): number | null {
  const m = /^新对话 ([0-9]+)$/.exec(title);
  return m ? Number(m[1]) : null;
}

function highestSerial(rows: ConversationDto[]): number {
  let max = 0;
  for (const r of rows) {
    const n = serialOf(r.title);
    if (n !== null && n > max) max = n;
  }
  return max;
}

export function entryFromRow(row: ConversationDto): Conversation {
  return {
    id: row.id,
    title: row.title,
    titleAuto: row.title_auto,
    messages: [],
    streaming: false,
    error: null,
    usage: ZERO,
    providerId: row.provider_id ?? '',
    modelId: row.model_id ?? '',
    createdAt: row.created_at * 1000,
    updatedAt: row.updated_at * 1000,
  };
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

export function itemsFromRows(rows: MessageDto[]): ChatItem[] {
  const items: ChatItem[] = [];
  for (const row of rows) {
    let payload: Record<string, unknown>;
    try {
      const parsed: unknown = JSON.parse(row.payload_json);
      if (typeof parsed !== 'object' || parsed === null) continue;
      payload = parsed as Record<string, unknown>;
    } catch {
      continue;
    }
    if (row.kind === 'user' || row.kind === 'assistant') {
      items.push({ kind: row.kind, content: text(payload.content) });
    } else if (row.kind === 'tool_call') {
      const risk = payload.risk;
      const result = payload.result as { content?: unknown; is_error?: unknown } | undefined;
      items.push({
        kind: 'tool_call',
        call_id: text(payload.call_id),
        name: text(payload.name),
        args_preview: text(payload.args_preview),
        risk: risk === 'high' || risk === 'destructive' ? risk : 'low',
        status: 'done',
        ...(result && typeof result === 'object'
          ? { result: { content: text(result.content), is_error: result.is_error === true } }
          : {}),
      });
    }
  }
  return items;
}

/** The automatic title of a first message: its first 30 UTF-16 units, never half a character. */
export function autoTitle(message: string): string {
  let cut = message.slice(0, AUTO_TITLE_UNITS);
  const last = cut.charCodeAt(cut.length - 1);
  if (cut.length === AUTO_TITLE_UNITS && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
  return cut.replace(/\r?\n/g, ' ').trim();
}

function cancelIfStreaming(): void {
  if (activeEntry()?.streaming) aiChatCancel().catch(() => {});
}

function stopStreamingOf(conversations: Conversation[], id: string): Conversation[] {
  return conversations.map((c) => (c.id === id && c.streaming ? { ...c, streaming: false } : c));
}

function touch(c: Conversation): Conversation {
  return { ...c, updatedAt: Date.now() };
}

/**
 * The back end's id of a conversation: at once for a known id, after `conv_create` has answered
 * for a local one. A failed creation is tried once more; when that fails too, this rejects.
 */
export async function realIdOf(id: string): Promise<string> {
  const known = realIds.get(id);
  if (known) return known;
  const pending = creations.get(id);
  if (!pending) return id;
  const created = await pending;
  if (created) return created;
  const c = entry(id);
  const scope = sentScope();
  const row = await convCreate(scope, c?.title ?? `${TITLE_PREFIX} 1`);
  adoptCreated(id, row, scope, c?.providerId ?? '', c?.modelId ?? '');
  return row.id;
}

/** Takes a creation's answer: the entry found by its local id becomes the back end's row. */
function adoptCreated(localId: string, row: ConversationDto, scope: ScopeDto, providerId: string, modelId: string) {
  flushStreamedText();
  realIds.set(localId, row.id);
  creations.set(localId, Promise.resolve(row.id));
  if (deletedLocal.has(localId)) {
    // Deleted while its creation was under way: what was created must go as well.
    deletedLocal.delete(localId);
    convDelete(scope, row.id).catch((err) => warn('conv_delete 失败', err));
    return;
  }
  if (providerId || modelId) {
    convSetModel(scope, row.id, providerId, modelId).catch((err) => warn('conv_set_model 失败', err));
  }
  const { conversations, activeId } = store.getState();
  const local = conversations.find((c) => c.id === localId);
  if (!local) return;
  // The entry may have changed meanwhile (a message sent, a rename): keep what it holds now.
  const built = entryFromRow(row);
  const merged: Conversation = {
    ...local,
    id: row.id,
    createdAt: built.createdAt,
    providerId: providerId || local.providerId,
    modelId: modelId || local.modelId,
  };
  commit({
    conversations: conversations.map((c) => (c.id === localId ? merged : c)),
    activeId: activeId === localId ? row.id : activeId,
  });
}

/** The id an entry carries now: a local id is replaced by the real one once created. */
export function currentIdOf(id: string): string {
  return realIds.get(id) ?? id;
}

/** The id to name in a command about `id`: the real one once known, else the local one. */
async function commandId(id: string): Promise<string> {
  const pending = creations.get(id);
  if (!pending) return id;
  return (await pending) ?? id;
}

// Store operations.

let scopeLoad = 0;

/**
 * Replaces the list with the scope's conversations. `keep` names a conversation whose run goes on
 * across the load (a parked request resumed in the chosen scope): its entry stays as the store
 * holds it (items, streaming flag), its run is not cancelled, and it becomes the active one, in
 * the list whether or not the scope's rows hold it yet.
 */
export async function loadFromScope(scope: ScopeDto, keep?: string): Promise<void> {
  const ticket = ++scopeLoad;
  if (!keep || store.getState().activeId !== keep) cancelIfStreaming();
  let rows: ConversationDto[];
  try {
    rows = await convList(scope);
  } catch (err) {
    warn('loadFromScope 失败，store 保持空状态', err);
    if (ticket === scopeLoad) commit({ scope });
    return;
  }
  if (ticket !== scopeLoad) return;
  flushStreamedText();
  const serial = highestSerial(rows);
  const kept = keep ? entry(keep) : undefined;
  if (kept) {
    // Read and committed in one step: no event can slip in between.
    const entries = rows.map((r) => (r.id === kept.id ? kept : entryFromRow(r)));
    if (!rows.some((r) => r.id === kept.id)) entries.unshift(kept);
    commit({
      conversations: entries,
      activeId: kept.id,
      newConversationSerial: Math.max(serial, serialOf(kept.title) ?? 0),
      scope,
    });
    return;
  }
  if (rows.length === 0) {
    commit({ scope, conversations: [], activeId: '', newConversationSerial: serial });
    createConversation();
    return;
  }
  const entries = rows.map(entryFromRow);
  const shown = Math.max(0, keep ? entries.findIndex((e) => e.id === keep) : 0);
  try {
    const messages = await convGetMessages(scope, entries[shown].id);
    entries[shown] = { ...entries[shown], messages: itemsFromRows(messages ?? []) };
  } catch (err) {
    warn('conv_get_messages 失败', err);
  }
  if (ticket !== scopeLoad) return;
  flushStreamedText();
  commit({ conversations: entries, activeId: entries[shown].id, newConversationSerial: serial, scope });
}

export function createConversation(): string {
  flushStreamedText();
  cancelIfStreaming();
  const s = store.getState();
  const serial = s.newConversationSerial + 1;
  const carried = activeEntry();
  const now = Date.now();
  const id = newLocalId();
  const title = `${TITLE_PREFIX} ${serial}`;
  const providerId = carried?.providerId ?? '';
  const modelId = carried?.modelId ?? '';
  const local: Conversation = {
    id,
    title,
    titleAuto: true,
    messages: [],
    streaming: false,
    error: null,
    usage: ZERO,
    providerId,
    modelId,
    createdAt: now,
    updatedAt: now,
  };
  commit({
    conversations: [...stopStreamingOf(s.conversations, s.activeId), local],
    activeId: id,
    newConversationSerial: serial,
  });
  const scope = sentScope();
  const creation = convCreate(scope, title).then(
    (row) => {
      const current = entry(id);
      adoptCreated(id, row, scope, current?.providerId || providerId, current?.modelId || modelId);
      return row.id;
    },
    (err) => {
      warn('conv_create 失败', err);
      return null;
    },
  );
  creations.set(id, creation);
  return id;
}

export function switchConversation(id: string): void {
  flushStreamedText();
  const s = store.getState();
  if (s.activeId !== id) cancelIfStreaming();
  const target = s.conversations.find((c) => c.id === id);
  if (!target) return;
  commit({ conversations: stopStreamingOf(s.conversations, s.activeId === id ? '' : s.activeId), activeId: id });
  if (target.messages.length === 0) void loadMessages(id);
}

async function loadMessages(id: string): Promise<void> {
  const asked = entry(id)?.messages;
  const scope = sentScope();
  try {
    const rows = await convGetMessages(scope, await commandId(id));
    const now = entry(id);
    // Items that changed while the answer was on its way are newer than it.
    if (!now || now.messages !== asked || !rows || rows.length === 0) return;
    updateEntry(id, (c) => ({ ...c, messages: itemsFromRows(rows) }));
  } catch (err) {
    warn('conv_get_messages 失败', err);
  }
}

export function deleteConversation(id: string): void {
  flushStreamedText();
  const s = store.getState();
  const index = s.conversations.findIndex((c) => c.id === id);
  if (index < 0) return;
  const scope = sentScope();
  if (isLocalId(id)) {
    deletedLocal.add(id);
  } else {
    convDelete(scope, realIds.get(id) ?? id).catch((err) => warn('conv_delete 失败', err));
  }
  if (s.conversations.length === 1) {
    createConversation();
    const after = store.getState();
    commit({ conversations: after.conversations.filter((c) => c.id !== id) });
    return;
  }
  const wasActive = s.activeId === id;
  if (wasActive) cancelIfStreaming();
  const remaining = s.conversations.filter((c) => c.id !== id);
  const activeId = wasActive ? (remaining[index] ?? remaining[remaining.length - 1]).id : s.activeId;
  commit({ conversations: remaining, activeId });
}

export function renameConversation(id: string, title: string): void {
  const trimmed = title.trim();
  if (!trimmed || !entry(id)) return;
  const scope = sentScope();
  void commandId(id).then((cid) => convRename(scope, cid, trimmed).catch((err) => warn('conv_rename 失败', err)));
  updateEntry(id, (c) => touch({ ...c, title: trimmed, titleAuto: false }));
}

export function setActiveModel(providerId: string, modelId: string): void {
  const active = activeEntry();
  if (!active) return;
  const scope = sentScope();
  void commandId(active.id).then((cid) =>
    convSetModel(scope, cid, providerId, modelId).catch((err) => warn('conv_set_model 失败', err)),
  );
  updateEntry(active.id, (c) => touch({ ...c, providerId, modelId }));
}

export function appendUserMessage(content: string, id = store.getState().activeId): void {
  const target = entry(id);
  if (!target) return;
  let title = target.title;
  if (target.messages.length === 0 && target.titleAuto) {
    const next = autoTitle(content);
    if (next) {
      title = next;
      const scope = sentScope();
      void commandId(id).then((cid) =>
        convRename(scope, cid, next).catch((err) => warn('conv_rename (auto) 失败', err)),
      );
    }
  }
  updateEntry(id, (c) =>
    touch({ ...c, title, error: null, messages: [...c.messages, { kind: 'user', content }] }),
  );
}

export function startAssistant(id = store.getState().activeId): void {
  updateEntry(id, (c) =>
    touch({ ...c, streaming: true, messages: [...c.messages, { kind: 'assistant', content: '' }] }),
  );
}

export function appendAssistantDelta(delta: string, id = store.getState().activeId): void {
  updateEntry(id, (c) => {
    const lastUser = c.messages.map((m) => m.kind).lastIndexOf('user');
    let at = -1;
    for (let i = c.messages.length - 1; i > lastUser; i--) {
      if (c.messages[i].kind === 'assistant') {
        at = i;
        break;
      }
    }
    if (at < 0) return c;
    const messages = c.messages.slice();
    const item = messages[at] as { kind: 'assistant'; content: string };
    messages[at] = { kind: 'assistant', content: item.content + delta };
    return touch({ ...c, messages });
  });
}

export function finishAssistant(id = store.getState().activeId): void {
  updateEntry(id, (c) => touch({ ...c, streaming: false }));
}

export function addToolCall(item: ToolCallItem, id = store.getState().activeId): void {
  updateEntry(id, (c) => touch({ ...c, messages: [...c.messages, item] }));
}

export function updateToolCall(callId: string, changes: Partial<ToolCallItem>, id = store.getState().activeId): void {
  updateEntry(id, (c) =>
    touch({
      ...c,
      messages: c.messages.map((m) => (m.kind === 'tool_call' && m.call_id === callId ? { ...m, ...changes } : m)),
    }),
  );
}

export function setError(error: ChatError, id = store.getState().activeId): void {
  updateEntry(id, (c) => touch({ ...c, error, streaming: false }));
}

export function setUsage(input: number, output: number, id = store.getState().activeId): void {
  updateEntry(id, (c) => touch({ ...c, usage: { input: c.usage.input + input, output: c.usage.output + output } }));
}

export function setPendingApproval(request: AiToolRequestPayload | null): void {
  store.setState({ pendingApproval: request });
}

export function setPendingSetup(payload: AiInitRequiredPayload | null): void {
  store.setState({ pendingSetup: payload });
}

// The agent's events, routed to the entry they name whether or not it is shown.

function knownEntry(conversationId: string): string | null {
  return entry(conversationId) ? conversationId : null;
}

let detach: Unlisten[] = [];

/** Subscribes the store to the agent's events; called once at page start (tests: per back end). */
export async function attachAiEvents(): Promise<void> {
  detachAiEvents();
  const subscriptions = [
    onAiEvent('ai:token', (p) => queueStreamedText(p.conversation_id, p.text)),
    onAiEvent('ai:done', (p) => {
      flushStreamedText();
      const id = knownEntry(p.conversation_id);
      if (!id) return;
      finishAssistant(id);
      if (p.usage) setUsage(p.usage.input_tokens, p.usage.output_tokens, id);
    }),
    onAiEvent('ai:error', (p) => {
      flushStreamedText();
      const id = knownEntry(p.conversation_id);
      if (id) setError({ message: p.message, kind: p.kind }, id);
      const pending = store.getState().pendingApproval;
      if (pending?.conversation_id === p.conversation_id) setPendingApproval(null);
    }),
    onAiEvent('ai:tool_request', (p) => {
      flushStreamedText();
      const id = knownEntry(p.conversation_id);
      if (!id) return;
      addToolCall(
        {
          kind: 'tool_call',
          call_id: p.call_id,
          name: p.name,
          args_preview: p.args_preview,
          risk: p.risk,
          ...(p.risk_reason !== undefined ? { risk_reason: p.risk_reason } : {}),
          status: 'awaiting_approval',
        },
        id,
      );
      if (id === store.getState().activeId) setPendingApproval(p);
    }),
    onAiEvent('ai:tool_started', (p) => {
      flushStreamedText();
      const id = knownEntry(p.conversation_id);
      if (!id) return;
      trackUsageEvent('ai_tool_invoked', { name: p.name });
      const exists = entry(id)?.messages.some((m) => m.kind === 'tool_call' && m.call_id === p.call_id);
      if (exists) updateToolCall(p.call_id, { status: 'running' }, id);
      else
        addToolCall(
          { kind: 'tool_call', call_id: p.call_id, name: p.name, args_preview: '', risk: 'low', status: 'running' },
          id,
        );
    }),
    onAiEvent('ai:tool_finished', (p) => {
      flushStreamedText();
      const id = knownEntry(p.conversation_id);
      if (!id) return;
      updateToolCall(
        p.call_id,
        {
          status: p.is_error ? 'error' : 'done',
          result: { content: p.content, is_error: p.is_error },
          ...(p.auto_approved_reason !== undefined ? { auto_approved_reason: p.auto_approved_reason } : {}),
        },
        id,
      );
      // A call answered elsewhere (timed out, refused by the loop) no longer waits for the user.
      if (store.getState().pendingApproval?.call_id === p.call_id) setPendingApproval(null);
    }),
    onAiEvent('ai:init_required', (p) => setPendingSetup(p)),
  ];
  const results = await Promise.allSettled(subscriptions);
  for (const r of results) {
    if (r.status === 'fulfilled') detach.push(r.value);
    else warn('[chat] 订阅 AI 事件失败', r.reason);
  }
}

export function detachAiEvents(): void {
  for (const off of detach) off();
  detach = [];
}

bindConversationSource({
  activeConversationId: () => store.getState().activeId,
  conversationCount: () => store.getState().conversations.length,
});

/** For tests: an empty store, fresh counters, no subscriptions. */
export function resetConversationStore(): void {
  detachAiEvents();
  localCounter = 0;
  scopeLoad += 1;
  creations.clear();
  realIds.clear();
  deletedLocal.clear();
  streamedText.clear();
  if (streamedFrame !== null) cancelFrame(streamedFrame);
  streamedFrame = null;
  store.setState({ ...initialState });
}
