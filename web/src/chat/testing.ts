// Shared pieces of the chat tests: a promise the test settles, conversation rows, and a store
// wired to a fresh fake back end.
import { installFakeBackend, type FakeBackend } from '../bridge/testing';
import type { ConversationDto, MessageDto } from '../bridge';
import { attachAiEvents, resetConversationStore } from './conversationStore';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(err: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function row(id: string, title: string, extra: Partial<ConversationDto> = {}): ConversationDto {
  return {
    id,
    title,
    title_auto: title.startsWith('新对话'),
    provider_id: '',
    model_id: '',
    created_at: 1_700_000_000,
    updated_at: 1_700_000_100,
    ...extra,
  };
}

export function stored(kind: string, payload: unknown, seq = 1): MessageDto {
  return {
    id: seq,
    seq,
    kind,
    payload_json: typeof payload === 'string' ? payload : JSON.stringify(payload),
    created_at: 1_700_000_000,
  };
}

/** Lets every promise callback that is already due run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}

export async function freshChat(): Promise<FakeBackend> {
  resetConversationStore();
  const fake = installFakeBackend();
  await attachAiEvents();
  return fake;
}
