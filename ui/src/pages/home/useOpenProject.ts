// Opening a project from the home page, then going to the studio once it is open.
import { useNavigate } from "react-router";
import { type ProjectSummary, useProject } from "../../stores/project";

export function useOpenProject() {
  const navigate = useNavigate();
  return async (p: ProjectSummary) => {
    if (await useProject.getState().open(p.path)) navigate("/studio");
  };
}
