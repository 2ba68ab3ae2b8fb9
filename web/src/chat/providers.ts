// The providers the sidebar's selects offer, loaded when the chat area appears and again after
// every provider save, and the defaults they give the active conversation.
import { useCallback, useEffect, useState } from 'react';
import { listProviders, onProvidersChanged, useSubscription, type ProviderInfo } from '../bridge';
import { setActiveModel, useConversationStore } from './conversationStore';

export interface ProviderList {
  providers: ProviderInfo[];
  loading: boolean;
}

/** The first model of a provider, or "" when it lists none. */
export function firstModel(p: ProviderInfo | undefined): string {
  return p?.models[0]?.id ?? '';
}

/** Gives the active conversation a provider and model when it lacks them. */
export function applyDefaults(providers: ProviderInfo[]): void {
  const { conversations, activeId } = useConversationStore.getState();
  const active = conversations.find((c) => c.id === activeId);
  if (!active || providers.length === 0) return;
  if (!active.providerId) {
    setActiveModel(providers[0].id, firstModel(providers[0]));
    return;
  }
  if (!active.modelId) {
    const p = providers.find((x) => x.id === active.providerId);
    if (p && p.models.length > 0) setActiveModel(p.id, firstModel(p));
  }
}

export function useProviderList(): ProviderList {
  const [providers, setProviders] = useState<ProviderInfo[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    listProviders().then(
      (list) => {
        if (live) setProviders(list ?? []);
      },
      (err) => console.warn('list_providers 失败', err),
    ).finally(() => {
      if (live) setLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const reload = useCallback(() => {
    listProviders().then(
      (list) => {
        const next = list ?? [];
        setProviders(next);
        const { conversations, activeId } = useConversationStore.getState();
        const active = conversations.find((c) => c.id === activeId);
        if (active && !next.some((p) => p.id === active.providerId)) {
          if (next.length > 0 && next[0].models.length > 0) setActiveModel(next[0].id, firstModel(next[0]));
          else setActiveModel('', '');
        }
      },
      (err) => console.warn('providers:changed 后刷新失败', err),
    );
  }, []);
  useSubscription(onProvidersChanged, reload, []);

  return { providers, loading };
}
