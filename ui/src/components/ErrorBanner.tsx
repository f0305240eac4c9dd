// A failure shown as an alert, its text selectable so that it can be copied, until the user closes it.
import type { Ref } from "react";

export function ErrorBanner({
  message,
  onClose,
  closeText,
  messageRef,
}: {
  message: string;
  onClose: () => void;
  closeText: string;
  /** The message, for a caller that hands it the focus (the dialog that stays open after a refusal). */
  messageRef?: Ref<HTMLParagraphElement>;
}) {
  return (
    <div role="alert" className="error-banner">
      <p
        ref={messageRef}
        className="error-banner__message selectable"
        tabIndex={messageRef === undefined ? undefined : -1}
      >
        {message}
      </p>
      <button type="button" className="error-banner__close" onClick={onClose}>
        {closeText}
      </button>
    </div>
  );
}
