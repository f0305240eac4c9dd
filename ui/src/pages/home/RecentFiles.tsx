// The recently played files.
import { useT } from "../../i18n";
import { recentFiles, useLibrary } from "../../stores/library";
import { Panel } from "../../components/Panel";
import { Section } from "../../components/Section";
import { Empty } from "./Empty";
import { FileRow } from "./FileRow";

export function RecentFiles() {
  const t = useT();
  const files = useLibrary((s) => s.files);
  const recent = recentFiles(files);
  return (
    <Section title={t("home.recentFiles")}>
      <Panel className="home__list">
        {recent.length === 0 ? (
          <Empty title={t("home.recentFilesEmpty")} link={t("home.openLibrary")} to="/bibliotheque" />
        ) : (
          recent.map((f) => <FileRow key={f.id} file={f} />)
        )}
      </Panel>
    </Section>
  );
}
