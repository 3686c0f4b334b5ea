// The page's three calls of the self-updater. Each hands back the command's record, or rejects
// with the command's error text unchanged, for the Updates section to show.
import { invoke } from '../bridge/commands';
import type { UpdateCheck, UpdateInstall, UpdaterStatus } from '../bridge/records';

export function getUpdaterStatus(): Promise<UpdaterStatus> {
  return invoke('get_updater_status');
}

export function checkForUpdates(): Promise<UpdateCheck> {
  return invoke('check_for_updates');
}

export function installUpdate(): Promise<UpdateInstall> {
  return invoke('install_update');
}
