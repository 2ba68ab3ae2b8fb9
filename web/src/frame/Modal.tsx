// The modal dialog every panel uses: a Radix dialog on a dimmed, blurred backdrop that hides the
// native browser views while it is open (they lie above the page and would cover it).
import * as Dialog from '@radix-ui/react-dialog';
import { useRef, type ReactNode } from 'react';
import { useModalGuard } from '../bridge';
import { closingDialogFocusesTerminal, focusActiveTerminal } from '../terminal/focus';

export interface ModalProps {
  open: boolean;
  onClose(): void;
  /** The accessible name of the dialog. */
  label: string;
  width: number;
  description?: string;
  /** Above the other dialogs (the quit confirmation). */
  onTop?: boolean;
  className?: string;
  style?: React.CSSProperties;
  onOpenAutoFocus?: (event: Event) => void;
  children: ReactNode;
}

export function Modal(props: ModalProps) {
  useModalGuard(props.open);
  // What had the focus before the dialog took it; read while rendering the opening, before the
  // dialog moves the focus into itself.
  const opener = useRef<Element | null>(null);
  const wasOpen = useRef(false);
  if (props.open && !wasOpen.current) opener.current = document.activeElement;
  wasOpen.current = props.open;
  const layer = props.onTop ? ' top' : '';
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={`dialog-overlay${layer}`} />
        <Dialog.Content
          className={`dialog-content${layer} ${props.className ?? ''}`}
          style={{ width: props.width, ...props.style }}
          aria-label={props.label}
          {...(props.description === undefined ? { 'aria-describedby': undefined } : {})}
          onOpenAutoFocus={props.onOpenAutoFocus}
          onCloseAutoFocus={(e) => {
            // The keys go back to the terminal the dialog covered, unless a text field had them.
            if (closingDialogFocusesTerminal(opener.current) && focusActiveTerminal()) e.preventDefault();
          }}
          onEscapeKeyDown={(event) => {
            // A field that answers Escape itself (cancelling an edit) keeps the dialog open.
            const target = event.target as Element | null;
            if (target?.closest?.('[data-own-escape]')) event.preventDefault();
          }}
        >
          <Dialog.Title className="visually-hidden">{props.label}</Dialog.Title>
          {props.description !== undefined ? (
            <Dialog.Description className="visually-hidden">{props.description}</Dialog.Description>
          ) : null}
          {props.children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
