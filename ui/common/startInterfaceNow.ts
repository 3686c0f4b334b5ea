// Imported first by the page's entry, so that the capture of errors and the console is in
// place before any other module of the interface is evaluated.
import { startInterface } from './startInterface';

startInterface();
