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
  setActiveModel,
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

function lastQuestion(c: Conversation | undefined): string | null {
  if (!c) return null;
  for (let i = c.messages.length - 1; i >= 0; i--) {
    const m = c.messages[i];
    if (m.kind === 'user') return m.content;
  }
  return null;
}

/**
 * Carries out the user's set-up answer for a parked request. With a new project, the question
 * moves into the project's conversation and is sent again there, so question and answer are
 * stored in the project (the parked request would store them under a conversation the project
 * does not have). Otherwise the parked request goes on in the conversation that asked, which is
 * kept on screen with its question.
 */
export async function resolveSetup(request: SetupRequest, choice: SetupChoice, name: string): Promise<void> {
  const asking = entry(request.conversation_id);
  const question = lastQuestion(asking);
  const providerId = asking?.providerId ?? '';
  const modelId = asking?.modelId ?? '';
  try {
    if (choice === 'init') {
      const result = await projectInit(request.cwd, name.trim() || request.default_name);
      const scope: ScopeDto = { kind: 'project', uuid: result.uuid, root_path: result.root_path };
      if (asking) finishAssistant(asking.id);
      await loadFromScope(scope);
      const id = useConversationStore.getState().activeId;
      if (question === null || !id) {
        await aiChatResume(request.conversation_id, scope);
        return;
      }
      const target = entry(id);
      if (target && !target.providerId && providerId) setActiveModel(providerId, modelId);
      appendUserMessage(question, id);
      const messages = historyFor(entry(id)?.messages ?? []);
      startAssistant(id);
      await startRun(id, messages, activeSessionId(), request.cwd);
      return;
    }
    if (choice === 'ignore') {
      await markIgnored(request.cwd).catch((err) => console.warn('mark_ignored 失败，仍按临时全局走', err));
    }
    const scope: ScopeDto = { kind: 'global' };
    const state = useConversationStore.getState();
    if (!(asking && sameScope(state.scope, scope))) await loadFromScope(scope);
    const target = entry(request.conversation_id);
    if (target) {
      if (useConversationStore.getState().activeId !== target.id) switchConversation(target.id);
      // Reloaded from the database, the entry lacks the question: the parked request was never stored.
      if (!target.streaming && question !== null) {
        appendUserMessage(question, target.id);
        startAssistant(target.id);
      }
    }
    try {
      await aiChatResume(request.conversation_id, scope);
    } catch (err) {
      if (target) setError({ message: errorText(err), kind: 'other' }, target.id);
      throw err;
    }
  } catch (err) {
    // Whatever failed, the conversation that asked must not stay waiting for an answer.
    const left = entry(request.conversation_id);
    if (left?.streaming) finishAssistant(left.id);
    throw err;
  }
}
