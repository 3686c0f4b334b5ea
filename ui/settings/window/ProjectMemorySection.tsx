// "Remember projects": the switch for the assistant's project memory, how much it holds and a
// button that forgets it all. Turning the switch off forgets everything as well.
import { useCallback, useEffect, useState } from 'react';
import { projectMemory, type ProjectMemoryStore } from '../../ai/projectMemory';
import { Button } from '../../common/ui/Button';
import type { SettingsDocument } from '../SettingsDocument';
import { updateSettings } from '../settingsStore';
import { SwitchRow } from './controls';

export const REMEMBER_PROJECTS_DESCRIPTION =
  'Keeps what your sources said about each repo, tied to its directory, so pendra can tell you what changed since you were last there instead of repeating itself. Encrypted, local, and never written while this is off.';

type MemorySettings = Pick<SettingsDocument, 'rememberProjects' | 'projectMemoryDays'>;

export function memoryStatsLine(projects: number, tokens: number, days: number): string {
  if (projects === 0) return 'Nothing remembered yet.';
  const count = projects === 1 ? '1 project' : `${projects} projects`;
  return `${count}, about ${tokens.toLocaleString()} tokens of cached context. Kept for ${days} days.`;
}

export function ProjectMemorySection({
  settings,
  memory = projectMemory(),
  write = (patch) => void updateSettings(patch),
}: {
  settings: MemorySettings;
  memory?: ProjectMemoryStore;
  write?: (patch: Partial<MemorySettings>) => void;
}) {
  const enabled = settings.rememberProjects;
  const days = settings.projectMemoryDays;
  const [stats, setStats] = useState<{ projects: number; tokens: number } | null>(null);
  const [forgetting, setForgetting] = useState(false);

  const refresh = useCallback(() => {
    void memory
      .projectMemoryStats({ enabled, retentionDays: days })
      .then(setStats, () => setStats({ projects: 0, tokens: 0 }));
  }, [memory, enabled, days]);

  useEffect(refresh, [refresh]);

  const forget = async () => {
    setForgetting(true);
    try {
      await memory.forgetAllProjects();
    } finally {
      setForgetting(false);
      refresh();
    }
  };

  return (
    <div className="flex flex-col gap-2">
      <SwitchRow
        title="Remember projects"
        line={REMEMBER_PROJECTS_DESCRIPTION}
        checked={enabled}
        onChange={(on) => {
          write({ rememberProjects: on });
          if (!on) void memory.forgetAllProjects();
        }}
      />
      {enabled && stats !== null && (
        <div className="flex items-center justify-between gap-4 text-xs text-muted-foreground">
          <span data-testid="project-memory-stats">
            {memoryStatsLine(stats.projects, stats.tokens, days)}
          </span>
          <Button
            size="sm"
            variant="outline"
            disabled={forgetting || stats.projects === 0}
            onClick={() => void forget()}
          >
            Forget all
          </Button>
        </div>
      )}
    </div>
  );
}
