// The application's own components handed to modules, so that a module looks like the rest of the
// studio and the studio's mixer and export dialog serve every module without a copy.
import { JobProgress } from "../app/jobs/JobProgress";
import { ExportDialog } from "../app/studio/ExportDialog";
import { Fader } from "../app/studio/controls";
import { StudioMixer } from "../app/studio/Studio";
import { Badge, Button, ErrorBanner, Select } from "../ui/controls";
import { Cover } from "../ui/Cover";
import { EmptyState, Panel } from "../ui/frame";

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
