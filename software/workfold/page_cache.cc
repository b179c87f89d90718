#include "workfold/page_cache.h"

#include "communication/channel_files.h"

// The instances the channel data objects use.
template class my_file_read_buffer<_CAN_RECORD>;
template class my_file_read_buffer<_ADC_RECORD_INDEX_K>;
template class my_file_read_buffer<TimeIndexItem>;
template class my_file_read_buffer<IFrameIndexHead>;
