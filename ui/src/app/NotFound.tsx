// What an address that matches no route shows (modules can navigate anywhere).
import { Link } from "react-router";
import { useT } from "../i18n";
import { EmptyState, Page } from "../ui/frame";
import { Home } from "../ui/icons";

export function NotFound() {
  const t = useT();
  return (
    <Page title={t("help.notFound")}>
      <EmptyState icon={Home} title={<Link to="/">{t("nav.home")}</Link>} />
    </Page>
  );
}
