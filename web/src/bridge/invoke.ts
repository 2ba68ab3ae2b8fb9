import { getTransport, type BackendEvent, type Unlisten } from './transport';

/** Calls a back-end command by name. The promise rejects with the command's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return getTransport().call(cmd, args) as Promise<T>;
}

/** Subscribes to a back-end event; the promise resolves to the unsubscribe function. */
export function listen<P = unknown>(
  event: string,
  handler: (event: BackendEvent<P>) => void,
): Promise<Unlisten> {
  return getTransport().listen(event, handler as (event: BackendEvent) => void);
}
