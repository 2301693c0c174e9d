// The module init and tidy lists: every source module's start-up and shut-down hooks, in the order
// they must run. A line names the module and its hook; a position whose module has nothing to do
// there holds a null hook, which the walks skip. Add a module by filling its lines; never reorder
// them.
#include "rts/core/cbprof.h"
#include "rts/core/cbmem.h"
#include "rts/core/cbmemsh.h"
#include "rts/core/cbthred.h"
#include "rts/core/cbevent.h"
#include "rts/core/cbmon.h"
#include "rts/core/cbmutex.h"
#include "rts/core/cbsema.h"
#include "rts/core/cobthred.h"
#include "rts/core/cbnls.h"
#include "rts/core/cbtstor.h"
#include "rts/core/cobenv.h"
#include "rts/core/evcfile.h"
#include "rts/core/evcmem.h"
#include "rts/core/evdisp.h"
#include "rts/core/evhffnd.h"
#include "rts/core/ffgen.h"
#include "rts/core/gpmem.h"
#include "rts/core/mmkey.h"
#include "rts/core/osresrce.h"
#include "rts/core/owcored.h"
#include "rts/core/owinstal.h"
#include "rts/core/owmvsctl.h"
#include "rts/core/owevtlog.h"
#include "rts/core/owossp.h"
#include "rts/core/owsignal.h"
#include "rts/core/owucode.h"
#include "rts/core/rtcfbin.h"
#include "rts/core/rtcfread.h"
#include "rts/core/rtcmdln.h"
#include "rts/core/rtcond.h"
#include "rts/core/rtdeinit.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtmbcs.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rtnlsmsg.h"
#include "rts/core/rtplist.h"
#include "rts/core/rtresrce.h"
#include "rts/core/rtsig.h"
#include "rts/core/rtswitch.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttime.h"
#include "rts/core/rttune.h"
#include "rts/core/thrareas.h"
#include "rts/io/cbbytes.h"
#include "rts/io/cbheap.h"
#include "rts/io/fhcall.h"
#include "rts/io/fhlbr.h"
#include "rts/io/rtcdc.h"
#include "rts/io/cx91.h"
#include "rts/io/rtdscan.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/io/rtldtfs.h"
#include "rts/io/rtmapfs.h"
#include "rts/io/owdevfs.h"
#include "rts/io/owpipefs.h"
#include "rts/io/owprntfs.h"
#include "rts/loader/lddisk.h"
#include "rts/loader/lddynlnk.h"
#include "rts/loader/cbexinf.h"
#include "rts/loader/dbdynam.h"
#include "rts/loader/dbuinfo.h"
#include "rts/loader/dbvect.h"
#include "rts/screen/cbscrcxt.h"
#include "rts/screen/cbscrn.h"
#include "rts/screen/cxaf.h"
#include "rts/screen/cxb0.h"
#include "rts/screen/shattr.h"
#include "rts/screen/shinit.h"
#include "rts/loader/opdynctf.h"
#include "rts/loader/opdyndbg.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/ldgnt.h"
#include "rts/loader/ldint1.h"
#include "rts/loader/ldintdyn.h"
#include "rts/loader/ldlbr.h"
#include "rts/loader/ldobj.h"
#include "rts/loader/ldsrch.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/svdynind.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xenls.h"
#include "rts/loader/xethrst.h"
#include "rts/loader/xethunk.h"
#include "rts/loader/ldextern.h"
#include "rts/loader/xesubsys.h"
#include "rts/loader/ldentmap.h"
#include "rts/loader/xezkextm.h"
#include "rts/loader/xezkprgm.h"

// Two constant tables drive the start and the end of the run time. rt_process_init walks the first
// when the kInitProcess stage is still to run, and rt_tidy walks the second through
// walk_tidy_list, both from top to bottom on one thread that holds the init lock. Neither walk
// knows what a hook depends on, so a row's position is the only statement of its needs. A module
// may own several rows, as mmkey does at 4, 6 and 58, where its start-up is split around the work
// of other modules. The row with a null module stops each walk.
const RtInitEntry rt_init_list[] = {
    /*   1 */ {"rtmutex", rt_mutex_module_init},
    /*   2 */ {"rtcond", rt_cond_module_init},
    /*   3 */ {"rterror", rt_error_stream_init},
    /*   4 */ {"mmkey", mm_module_init_heaps},
    /*   5 */ {"owossp", ow_process_setup},
    /*   6 */ {"mmkey", mm_module_init},
    /*   7 */ {"opdynctf", op_ctf_init},
    /*   8 */ {"cbmem", cb_mem_init},
    /*   9 */ {"cbthred", cb_thread_init},
    /*  10 */ {"opgmon", op_monitor_owner_init},
    /*  11 */ {"xethrst", xe_thrst_init},
    /*  12 */ {"rtsymon", rt_monitor_module_init},
    /*  13 */ {"rterror", rt_error_lock_init},
    /*  14 */ {"cobenv", cob_env_init},
    /*  15 */ {"rtfname", rt_fname_init},
    /*  16 */ {"rtinit", rt_init_run_unit},
    /*  17 */ {"cbsema", cb_semaphore_init},
    /*  18 */ {"cbmutex", cb_mutex_init},
    /*  19 */ {"cbmon", cb_monitor_init},
    /*  20 */ {"cbevent", cb_event_init},
    /*  21 */ {"rtsvarea", rt_savarea_init},
    /*  22 */ {"svdynind", sv_dynind_init},
    /*  23 */ {"owossp", ow_env_snapshot},
    /*  24 */ {"osresrce", os_run_unit_register},
    /*  25 */ {"owcbfh3", rt_dscan_init},
    /*  26 */ {"shcxt", sh_context_init},
    /*  27 */ {"rtthred", rt_thread_context_init},
    /*  28 */ {"svglobal", svglobal_init},
    /*  29 */ {"dbglobal", dbglobal_init},
    /*  30 */ {"xeglobal", xeglobal_init},
    /*  31 */ {"ooglobal", ooglobal_init},
    /*  32 */ {"shglobal", shglobal_init},
    /*  33 */ {"rtglobal", rtglobal_init},
    /*  34 */ {"osglobal", osglobal_init},
    /*  35 */ {"ldglobal", ldglobal_init},
    /*  36 */ {"gpglobal", gpglobal_init},
    /*  37 */ {"fhglobal", fhglobal_init},
    /*  38 */ {"cxglobal", cxglobal_init},
    /*  39 */ {"cbglobal", cbglobal_init},
    /*  40 */ {"owinstal", ow_install_monitor_init},
    /*  41 */ {"shattr", shattr_init},
    /*  42 */ {"fhcall", fhcall_init},
    /*  43 */ {"rtcdc", rt_cdc_init},
    /*  44 */ {"rtplist", rt_plist_init},
    /*  45 */ {"rtfsys", rt_fsys_init},
    /*  46 */ {"xethunk", xe_thunk_init},
    /*  47 */ {"owinstal", ow_install_init},
    /*  48 */ {"xenls", xe_nls_init},
    /*  49 */ {"rtmapfs", rtmapfs_init},
    /*  50 */ {"rtnlsmsg", rt_nlsmsg_init},
    /*  51 */ {"gpmem", gp_mem_init},
    /*  52 */ {"rtmsg", rt_msg_init},
    /*  53 */ {"rterror", rt_error_init},
    /*  54 */ {"operrtxt", rt_error_text_init},
    /*  55 */ {"rtcfread", rt_config_init},
    /*  56 */ {"owevtlog", ow_evtlog_init},
    /*  57 */ {"rtcfread", rt_float_format_init},
    /* 57a */ {"cbprof", cb_prof_init},
    /*  58 */ {"mmkey", mm_module_init_strategy},
    /*  59 */ {"owossp", ow_handle_count_set},
    /*  60 */ {"rtswitch", rt_switch_module_init},
    /*  61 */ {"ldtable", ld_table_init},
    /*  62 */ {"rtsig", rt_sig_init},
    /*  63 */ {"rttime", rt_time_init},
    /*  64 */ {"owsignal", ow_signal_init},
    /*  65 */ {"rtldtfs", rtldtfs_init},
    /*  66 */ {"owcored", ow_core_init},
    /*  67 */ {"ldxmap", ld_xmap_init},
    /*  68 */ {"ldredir", ld_redir_init},
    /*  69 */ {"ldddmap", ld_ddmap_init},
    /*  70 */ {"cbexinf", cb_proginfo_init},
    /*  71 */ {"evdisp", ev_dispatch_init},
    /*  72 */ {"rtresrce", rt_resource_init},
    /*  73 */ {"ldfindp", ld_findp_init},
    /*  74 */ {"lddisk", ld_disk_init},
    /*  75 */ {"lddynlnk", ld_dynlnk_init},
    /*  76 */ {"dbvect", db_vect_init},
    /*  77 */ {"dbdynam", db_dynam_init},
    /*  78 */ {"evhffnd", ev_keeper_init},
    /*  79 */ {"ldentmap", ld_entmap_init},
    /*  80 */ {"xezkprgm", xe_prgmap_init},
    /*  81 */ {"xezkextm", xe_extmap_init},
    /*  82 */ {"cbnls", cb_nls_event_hook},
    /*  83 */ {"evcmem", ev_memory_init},
    /*  84 */ {"evcfile", ev_file_init},
    /*  85 */ {"xesubsys", xe_subsys_init},
    /*  86 */ {"ldlbr", ld_lbr_events_init},
    /*  87 */ {"cfapply", cf_event_hook},
    /*  88 */ {"cobenv", cob_env_event_hook},
    /*  89 */ {"ldextern", ld_extern_init},
    /*  90 */ {"rtdeinit", rt_exit_event_hook},
    /*  91 */ {"rtswitch", rt_switch_event_init},
    /*  92 */ {"rtcmdsop", rt_cmdline_event_hook},
    /*  93 */ {"rtsig", rt_sig_event_hook},
    /*  94 */ {"lddynload", ld_dynload_init},
    /*  95 */ {"rterror", rt_error_event_hook_init},
    /*  96 */ {"rtinit", rt_init_event_hook},
    /*  97 */ {"opcmdln", rt_cmdline_init},
    /*  98 */ {"owmvsctl", ow_mvs_init},
    /*  99 */ {"dbuinfo", db_uinfo_init},
    /* 100 */ {"ldintdyn", ld_intdyn_init},
    /* 101 */ {"opdyndbg", op_dyn_dbg_init},
    /* 102 */ {"ldentmap", ld_entmap_event_init},
    /* 103 */ {"xezkprgm", xe_prgmap_event_init},
    /* 104 */ {"cbexinf", cb_exit_info_init},
    /* 105 */ {"cxaf", cx_af_init},
    /* 106 */ {"ffgen", ff_init},
    /* 107 */ {"ldgnt", ld_gnt_register_format},
    /* 108 */ {"cbheap", cb_vfile_init},
    /* 109 */ {"ldlbr", ld_lbr_register_format},
    /* 110 */ {"fhlbr", fhlbr_init},
    /* 111 */ {"cbtstor", cb_tstore_init},
    /* 112 */ {"cxb0", cx_b0_init},
    /* 113 */ {"cx91", cx91_init},
    /* 114 */ {"cobthred", cob_thread_init},
    /* 115 */ {"ldint1", ld_int_register_format},
    /* 116 */ {"ldjit", ld_jit_init},
    /* 117 */ {"ldsrch", ld_srch_init},
    /* 118 */ {"rtmbcs", rt_mbcs_init},
    /* 119 */ {"owucode", ow_ucode_init},
    /* 120 */ {"ldobj", ld_obj_init},
    /* 121 */ {"lddisk", ld_disk_init_late},
    /* 122 */ {"cbmemsh", cb_memsh_init},
    /* 123 */ {"rtswitch", rt_switch_resource_init},
    /* 124 */ {"rtcmdsop", rt_cmdline_monitor_init},
    /* 125 */ {"lddynlnk", ld_dynlnk_init_late},
    /* 126 */ {"owprntfs", owprntfs_init},
    /* 127 */ {"owpipefs", owpipefs_init},
    /* 128 */ {"owdevfs", owdevfs_init},
    /* 129 */ {"owossp", ow_resource_init},
    /* 130 */ {"xezkextm", xe_extmap_startup},
    /* 131 */ {"osresrce", os_run_unit_receive},
    /* 132 */ {"svdynind", sv_dynind_hooks_init},
    /* 132a */ {"owmvsctl", ow_mvs_server_init},
    {nullptr, nullptr},
};

// Before row 1, rt_tidy has waited for the run unit's threads, destroyed the two monitors of
// rtinit and closed its event, so no hook here may rely on them. Rows 1, 4 and 6 unwind, sort and
// notify the programs while the save areas they walk still exist; row 73 tidies those. Rows 56 to
// 67 undo init rows 28 to 39 in exact reverse: cbglobal starts last and goes first. If row 68
// frees the calling thread's own context, rows 69 onward get a null ctx. A hook that fails and
// resumes at TidyResume is not retried, so later rows may follow a half-finished one.
const RtTidyEntry rt_tidy_list[] = {
    /*  1 */ {"rtinit", rt_tidy_unwind_programs},
    /*  2 */ {"rtcdc", rt_cdc_reset_current},
    /*  3 */ {"rtdeinit", rt_exit_tidy_early},
    /*  4 */ {"rtinit", rt_tidy_sort_programs},
    /*  5 */ {"rtdeinit", rt_exit_tidy_late},
    /*  6 */ {"rtinit", rt_tidy_end_programs},
    /*  7 */ {"svdynind", sv_dynind_tidy_first},
    /*  8 */ {"rtmapfs", rtmapfs_tidy},
    /*  9 */ {"owdevfs", owdevfs_tidy},
    /* 10 */ {"owpipefs", owpipefs_tidy},
    /* 11 */ {"owprntfs", owprntfs_tidy},
    /* 12 */ {"ldjit", ld_jit_tidy},
    /* 13 */ {"cobthred", cob_thread_tidy},
    /* 14 */ {"shinit", sh_tidy},
    /* 14a */ {"cbscrn", cbscrn_tidy},
    /* 15 */ {"cbtstor", cb_tstore_tidy},
    /* 16 */ {"fhlbr", fhlbr_tidy},
    /* 17 */ {"cbheap", cb_vfile_tidy},
    /* 18 */ {"ffgen", ff_tidy},
    /* 19 */ {"cbexinf", cb_exit_info_tidy},
    /* 20 */ {"xezkextm", xe_extmap_tidy},
    /* 21 */ {"xezkprgm", xe_prgmap_tidy},
    /* 22 */ {"ldentmap", ld_entmap_tidy},
    /* 23 */ {"svdynind", sv_dynind_tidy_notify},
    /* 24 */ {"opcmdln", rt_cmdline_tidy_words},
    /* 25 */ {"osresrce", os_run_unit_tidy},
    /* 26 */ {"rtresrce", rt_resource_tidy},
    /* 27 */ {"evdisp", ev_dispatch_tidy},
    /* 28 */ {"cbexinf", cb_proginfo_tidy},
    /* 29 */ {"ldxmap", ld_xmap_tidy},
    /* 30 */ {"rtcmdsop", rt_cmdline_tidy_monitor},
    /* 31 */ {"svbase", sv_event_tidy},
    /* 32 */ {"ldobj", ld_obj_tidy},
    /* 33 */ {"opdyndbg", op_dyn_dbg_tidy},
    /* 34 */ {"lddynlnk", ld_dynlnk_tidy},
    /* 35 */ {"ldextern", ld_extern_tidy},
    /* 36 */ {"lddisk", ld_disk_tidy},
    /* 37 */ {"rtcmds", rt_cmdline_tidy_buffer},
    /* 38 */ {"rtldtfs", rtldtfs_tidy},
    /* 39 */ {"owsignal", ow_signal_tidy},
    /* 40 */ {"ldsrch", ld_srch_tidy},
    /* 41 */ {"rttime", rt_time_tidy},
    /* 42 */ {"rtswitch", rt_switch_module_tidy},
    /* 43 */ {"owevtlog", ow_evtlog_tidy},
    /* 44 */ {"dbdynam", db_dynam_tidy},
    /* 44a */ {"owcored", ow_core_tidy},
    /* 45 */ {"rterror", nullptr},
    /* 46 */ {"rtmsg", rt_msg_tidy},
    /* 47 */ {"gpmem", gp_mem_tidy},
    /* 48 */ {"rtnlsmsg", rt_nlsmsg_tidy},
    /* 49 */ {"dbvect", db_vect_tidy},
    /* 50 */ {"owinstal", ow_install_tidy},
    /* 51 */ {"xethunk", xe_thunk_tidy},
    /* 51a */ {"cbbytes", cb_bytes_tidy},
    /* 52 */ {"rtfsys", rt_fsys_tidy},
    /* 53 */ {"rtcdc", rt_cdc_tidy},
    /* 54 */ {"fhcall", fhcall_tidy},
    /* 55 */ {"owinstal", ow_install_monitor_tidy},
    /* 56 */ {"cbglobal", cbglobal_tidy},
    /* 57 */ {"cxglobal", cxglobal_tidy},
    /* 58 */ {"fhglobal", fhglobal_tidy},
    /* 59 */ {"gpglobal", gpglobal_tidy},
    /* 60 */ {"ldglobal", ldglobal_tidy},
    /* 61 */ {"osglobal", osglobal_tidy},
    /* 62 */ {"rtglobal", rtglobal_tidy},
    /* 63 */ {"shglobal", shglobal_tidy},
    /* 64 */ {"ooglobal", ooglobal_tidy},
    /* 65 */ {"xeglobal", xeglobal_tidy},
    /* 66 */ {"dbglobal", dbglobal_tidy},
    /* 67 */ {"svglobal", svglobal_tidy},
    /* 68 */ {"rtthred", rt_thread_context_tidy},
    /* 69 */ {"shcxt", sh_context_term},
    /* 70 */ {"owcbfh3", rt_dscan_tidy},
    /* 71 */ {"owossp", ow_module_tidy},
    /* 72 */ {"svdynind", sv_dynind_tidy_final},
    /* 73 */ {"rtsvarea", rt_savarea_tidy},
    /* 74 */ {"rtsig", rt_sig_tidy},
    /* 75 */ {"ldfindp", ld_findp_tidy},
    /* 76 */ {"ldtable", ld_table_tidy},
    /* 77 */ {"rtdeinit", rt_exit_tidy_free},
    /* 78 */ {"cbevent", cb_event_tidy},
    /* 79 */ {"cbmon", cb_monitor_tidy},
    /* 80 */ {"cbmutex", cb_mutex_tidy},
    /* 81 */ {"cbsema", cb_semaphore_tidy},
    /* 82 */ {"rtfname", rt_fname_tidy},
    /* 83 */ {"cobenv", cob_env_tidy},
    /* 84 */ {"rterror", rt_error_tidy},
    /* 85 */ {"rtsymon", rt_monitor_module_tidy},
    /* 86 */ {"xethrst", xe_thrst_tidy},
    /* 87 */ {"cbmem", cb_mem_tidy},
    /* 88 */ {"cbmemsh", cb_memsh_tidy},
    /* 89 */ {"cbthred", cb_thread_tidy},
    /* 90 */ {"opdynctf", op_ctf_tidy_tracers},
    /* 91 */ {"mmkey", mm_module_tidy},
    /* 92 */ {"owossp", nullptr},
    /* 93 */ {"rtcond", rt_cond_module_tidy},
    /* 94 */ {"rtmutex", rt_mutex_module_tidy},
    /* 95 */ {"opdynctf", op_ctf_tidy},
    {nullptr, nullptr},
};
