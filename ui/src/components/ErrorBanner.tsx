// A failure shown as an alert, its text selectable so that it can be copied, until the user closes it.

export function ErrorBanner({
  message,
  onClose,
  closeText,
}: {
  message: string;
  onClose: () => void;
  closeText: string;
}) {
  return (
    <div role="alert" className="error-banner">
      <p className="error-banner__message selectable">{message}</p>
      <button type="button" className="error-banner__close" onClick={onClose}>
        {closeText}
      </button>
    </div>
  );
}
