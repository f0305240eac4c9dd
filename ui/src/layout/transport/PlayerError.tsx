// The player's last failure, above the bar, until the user closes it.
import { useT } from "../../i18n";
import { tMessage } from "../../core/messages";
import { usePlayer } from "../../stores/player";
import { ErrorBanner } from "../../components/ErrorBanner";

export function PlayerError() {
  const t = useT();
  const error = usePlayer((s) => s.error);
  const clearError = usePlayer((s) => s.clearError);
  if (error === null) return null;
  return (
    <div className="transport__error">
      <ErrorBanner message={tMessage(error)} onClose={clearError} closeText={t("common.close")} />
    </div>
  );
}
