// Two read-only hooks on the page's global object that the end-to-end tests use to see which
// conversation the chat panel shows. The conversation store binds its getters when it loads.

export interface ConversationSource {
  activeConversationId(): string | null;
  conversationCount(): number;
}

let source: ConversationSource | null = null;

export function bindConversationSource(next: ConversationSource | null): void {
  source = next;
}

declare global {
  interface Window {
    __getChatCid?: () => string | null;
    __getConversationCount?: () => number;
  }
}

export function installInspectionHooks(target: Window = window): void {
  target.__getChatCid = () => source?.activeConversationId() ?? null;
  target.__getConversationCount = () => source?.conversationCount() ?? 0;
}
