// Sending a message of the active conversation, and carrying out the user's answer to the
// project set-up question of a parked request.
import {
  aiChatResume,
  aiChatSend,
  markIgnored,
  projectInit,
  sessionCurrentCwd,
  trackUsageEvent,
  type Message,
  type ScopeDto,
} from '../bridge';
import { useTabStore } from '../terminal/tabStore';
import {
  appendUserMessage,
  currentIdOf,
  finishAssistant,
  loadFromScope,
  realIdOf,
  setError,
  startAssistant,
  switchConversation,
  useConversationStore,
  type ChatItem,
  type Conversation,
} from './conversationStore';
import { sameScope } from './useScopeFollowing';

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/**
 * The history sent with a message: user and assistant items in order. Tool calls are the back
 * end's business, and an assistant item left empty by a failed run is no turn at all (a model
 * service refuses an empty assistant message).
 */
export function historyFor(items: ChatItem[]): Message[] {
  const messages: Message[] = [];
  for (const item of items) {
    if (item.kind === 'user') messages.push({ role: 'user', content: item.content });
    else if (item.kind === 'assistant' && item.content.trim() !== '')
      messages.push({ role: 'assistant', content: item.content });
  }
  return messages;
}

function entry(id: string): Conversation | undefined {
  return useConversationStore.getState().conversations.find((c) => c.id === currentIdOf(id));
}

function activeSessionId(): string | null {
  const { tabs, activeId } = useTabStore.getState();
  return tabs.find((t) => t.id === activeId)?.sessionId ?? null;
}

async function cwdOf(sessionId: string | null): Promise<string | null> {
  if (!sessionId) return null;
  try {
    return (await sessionCurrentCwd(sessionId)) ?? null;
  } catch {
    return null;
  }
}

/** Starts the run of an entry whose last items are the question and an empty answer. */
async function startRun(id: string, messages: Message[], sessionId: string | null, cwd: string | null) {
  const asked = entry(id);
  if (!asked) return;
  trackUsageEvent('ai_chat_sent', { provider: asked.providerId });
  let cid: string;
  try {
    // A conversation still being created is sent under the id the back end gives it.
    cid = await realIdOf(id);
  } catch (err) {
    setError({ message: errorText(err), kind: 'other' }, currentIdOf(id));
    return;
  }
  const now = entry(cid) ?? asked;
  try {
    await aiChatSend({
      conversation_id: cid,
      provider_id: now.providerId,
      model: now.modelId,
      messages,
      active_session_id: sessionId,
      cwd,
    });
  } catch (err) {
    setError({ message: errorText(err), kind: 'other' }, currentIdOf(cid));
  }
}

/** Sends the typed text as the active conversation's next message; false when nothing was sent. */
export async function sendMessage(input: string): Promise<boolean> {
  const text = input.trim();
  const state = useConversationStore.getState();
  if (!text || state.streaming || !state.activeId) return false;
  const id = state.activeId;
  appendUserMessage(text, id);
  const messages = historyFor(entry(id)?.messages ?? []);
  startAssistant(id);
  const sessionId = activeSessionId();
  const cwd = await cwdOf(sessionId);
  await startRun(id, messages, sessionId, cwd);
  return true;
}

export type SetupChoice = 'init' | 'temp_global' | 'ignore';

export interface SetupRequest {
  conversation_id: string;
  cwd: string;
  default_name: string;
}

/**
 * Carries out the user's set-up answer for a parked request: the request is resumed in the scope
 * the answer gives, so the question and its answer are stored there (for a new project the back
 * end carries the conversation over under its id), and the conversation that asked is brought
 * into that scope's list as it is on screen, its answer still arriving.
 */
export async function resolveSetup(request: SetupRequest, choice: SetupChoice, name: string): Promise<void> {
  const cid = request.conversation_id;
  try {
    let scope: ScopeDto;
    if (choice === 'init') {
      const result = await projectInit(request.cwd, name.trim() || request.default_name);
      scope = { kind: 'project', uuid: result.uuid, root_path: result.root_path };
    } else {
      if (choice === 'ignore') {
        await markIgnored(request.cwd).catch((err) => console.warn('mark_ignored 失败，仍按临时全局走', err));
      }
      scope = { kind: 'global' };
    }
    try {
      await aiChatResume(cid, scope);
    } catch (err) {
      const asking = entry(cid);
      if (asking) setError({ message: errorText(err), kind: 'other' }, asking.id);
      // A new project is shown as it is in the database: the conversation never got there.
      await bringIntoView(scope, choice === 'init' ? undefined : cid);
      throw err;
    }
    await bringIntoView(scope, cid);
  } catch (err) {
    // Whatever failed, the conversation that asked must not stay waiting for an answer.
    const left = entry(cid);
    if (left?.streaming) finishAssistant(left.id);
    throw err;
  }
}

async function bringIntoView(scope: ScopeDto, cid: string | undefined): Promise<void> {
  const state = useConversationStore.getState();
  if (cid && sameScope(state.scope, scope) && entry(cid)) {
    if (state.activeId !== cid) switchConversation(cid);
    return;
  }
  await loadFromScope(scope, cid);
}
