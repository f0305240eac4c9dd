// The home page of "/": the way back into the last project, the everyday actions, the installed tools,
// the recently played files and projects, and the running jobs. It owns no data: every block follows a store.
import type { ReactNode } from "react";
import { useT } from "../../i18n";
import { useProjectList, useTwinFolders } from "../../stores/project";
import { Page } from "../../components/Page";
import { Panel } from "../../components/Panel";
import { Section } from "../../components/Section";
import { JobList } from "../../components/jobs/JobList";
import { Actions } from "./Actions";
import { RecentFiles } from "./RecentFiles";
import { RecentProjects } from "./RecentProjects";
import { Tools } from "./Tools";
import { UpdateNotice } from "./UpdateNotice";
import { WelcomeCard } from "./WelcomeCard";
import "./home.css";

function Row({ wide, side }: { wide: ReactNode; side: ReactNode }) {
  return (
    <div className="home__grid">
      <div className="home__wide">{wide}</div>
      <div className="home__side">{side}</div>
    </div>
  );
}

export function Home() {
  const t = useT();
  const list = useProjectList();
  // A project whose folder is gone or unreadable is neither resumed nor listed here.
  const usable = list.filter((p) => !p.error);
  // Told apart against every listed project: a twin outside the four recent ones leaves the same doubt.
  const twins = useTwinFolders();
  return (
    <Page title={t("home.greeting")} intro={t("home.intro")}>
      <div className="home">
        <UpdateNotice />
        <Row
          wide={<WelcomeCard last={usable[0]} folder={usable[0] && twins.get(usable[0].path)} />}
          side={<Actions />}
        />
        <Row
          wide={
            <>
              <Tools />
              <RecentFiles />
            </>
          }
          side={
            <>
              <RecentProjects projects={usable.slice(0, 4)} twins={twins} />
              <Section title={t("home.jobs")}>
                <Panel className="home__jobs">
                  <JobList activeOnly />
                </Panel>
              </Section>
            </>
          }
        />
      </div>
    </Page>
  );
}
