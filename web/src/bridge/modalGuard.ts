import { useEffect } from 'react';
import { browserHideAllActive, browserShowAllActive } from './commands';

/**
 * The native browser views lie above the page and would cover a dialog, so every modal dialog
 * hides them while it is open and shows them again when it closes or goes away open.
 */
export function useModalGuard(open: boolean): void {
  useEffect(() => {
    if (!open) return;
    browserHideAllActive().catch((err) =>
      console.warn('[modal-guard] browserHideAllActive 失败', err),
    );
    return () => {
      browserShowAllActive().catch((err) =>
        console.warn('[modal-guard] browserShowAllActive 失败', err),
      );
    };
  }, [open]);
}
