// What an address that matches no route shows (modules can navigate anywhere).
import { Link } from "react-router";
import { useT } from "../i18n";
import { Page } from "../components/Page";
import { EmptyState } from "../components/EmptyState";
import { Home } from "../components/icons";

export function NotFound() {
  const t = useT();
  return (
    <Page title={t("help.notFound")}>
      <EmptyState icon={Home} title={<Link to="/">{t("nav.home")}</Link>} />
    </Page>
  );
}
