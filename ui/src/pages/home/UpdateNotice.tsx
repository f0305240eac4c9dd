// The update the back end found or has ready, with the way to the settings' "À propos" group.
import { useNavigate } from "react-router";
import { useT } from "../../i18n";
import { useUpdate } from "../../stores/update";
import { Button } from "../../components/Button";
import { Panel } from "../../components/Panel";

export function UpdateNotice() {
  const t = useT();
  const navigate = useNavigate();
  const version = useUpdate((s) => s.view?.ready ?? s.view?.available ?? null);
  if (version === null) return null;
  return (
    <Panel className="home__update">
      <p role="status">{t("home.update", { version })}</p>
      <Button onClick={() => navigate("/parametres", { state: { section: "a-propos" } })}>
        {t("home.updateOpen")}
      </Button>
    </Panel>
  );
}
