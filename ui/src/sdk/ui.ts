// The application's own components handed to modules, so that a module looks like the rest of the
// studio and the studio's mixer and export dialog serve every module without a copy.
import { JobProgress } from "../components/jobs/JobProgress";
import { ExportDialog } from "../components/studio/ExportDialog";
import { Fader } from "../components/studio/Fader";
import { StudioMixer } from "../components/studio/StudioMixer";
import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { Select } from "../components/Select";
import { ErrorBanner } from "../components/ErrorBanner";
import { Cover } from "../components/Cover";
import { Panel } from "../components/Panel";
import { EmptyState } from "../components/EmptyState";

export const moduleUi = Object.freeze({
  Badge,
  Button,
  Cover,
  EmptyState,
  ErrorBanner,
  Panel,
  Select,
  JobProgress,
  StudioMixer,
  Fader,
  ExportDialog,
});
